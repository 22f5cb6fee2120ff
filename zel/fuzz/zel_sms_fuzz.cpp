// Every SMS decoder on the same bytes, then the user data of what decoded as text, alone and joined.

#include <cstddef>
#include <cstdint>

#include "zel_sms.h"
#include "zel_sms_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    const zel::sms::bytes input(data, static_cast<int32_t>(size));
    const char* error = nullptr;
    zel::sms::bytes rest;
    zel::sms::address a;
    (void)a.decode(false, input, &rest, &error);
    (void)a.decode(true, input, &rest, &error);
    zel::sms::timestamp t;
    (void)t.decode(input, &rest, &error);
    zel::array<zel::sms::fragment> fragments;
    zel::sms::rp_mt_data mt;
    zel::sms::bytes tpdu = input;
    if (mt.decode(input, &rest, &error)) tpdu = mt.user_data.view();
    zel::sms::deliver d;
    if (d.decode(tpdu, &rest, &error)) {
        zel::sms::fragment f;
        zel::sms::fragment::from_deliver(f, d);
        fragments.push_back(f);
    }
    zel::sms::status_report s;
    if (s.decode(tpdu, &rest, &error)) {
        zel::sms::fragment f;
        if (zel::sms::fragment::from_status_report(f, s)) fragments.push_back(f);
    }
    // The raw bytes as user data of every coding, with and without a header.
    for (uint8_t dcs : {uint8_t{0x00}, uint8_t{0x08}, uint8_t{0xF0}}) {
        for (bool udhi : {false, true}) {
            zel::sms::fragment f;
            f.user_data.assign(input);
            f.user_data_length = size > 0 ? data[0] : 0;
            f.data_coding_scheme = dcs;
            f.user_data_header_indicator = udhi;
            if (udhi) zel::sms::read_concatenation(input, f);
            fragments.push_back(f);
        }
    }
    for (const auto& f : fragments) {
        zel::string text;
        (void)zel::sms::decode_text(text, f);
    }
    zel::string joined;
    (void)zel::sms::join_fragments(joined, fragments.view(), "(x)");
    return 0;
}
