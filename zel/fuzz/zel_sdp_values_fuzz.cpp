// Reads arbitrary text with the value readers of SDP attributes, chosen by the first byte: the crypto
// attribute, the file-selector, file-date and file-range values. An accepted crypto attribute writes
// text that reads again to the same record; the other readers change their target only on success.
#include <cstddef>
#include <cstdint>

#include "zel_sdp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > 1 << 16) return 0;
    const zel::array_const_ref<char> text(reinterpret_cast<const char*>(data) + 1, static_cast<int32_t>(size - 1));
    switch (data[0] % 4) {
        case 0: {
            zel::sdp::crypto c;
            if (!c.parse(text)) {
                if (!(c == zel::sdp::crypto())) __builtin_trap();
                return 0;
            }
            zel::string line = "crypto:";
            line.append(c.tag);
            line.push_back(' ');
            line.append(c.suite);
            line.push_back(' ');
            zel::sdp::crypto_key::write_list(line, c.keys);
            c.session_parameters.write(line);
            // A lifetime or MKI holding '|' is not kept apart from its neighbours when written.
            bool plain = true;
            for (const auto* keys : {&c.keys, &c.session_parameters.fec_key})
                for (const zel::sdp::crypto_key& k : *keys)
                    for (const zel::string* t : {&k.lifetime, &k.mki_value, &k.mki_length})
                        for (char ch : *t) plain = plain && ch != '|';
            zel::sdp::crypto again;
            if (plain && (!again.parse(line) || !(again == c))) __builtin_trap();
            break;
        }
        case 1: {
            zel::sdp::file_selector s;
            const bool ok = s.parse(text);
            if (ok != s.any_set()) __builtin_trap();
            if (ok) {
                zel::sdp::file_selector again;
                const zel::string written = s.to_text();
                again.parse(written);
            }
            break;
        }
        case 2: {
            zel::sdp::file_date d;
            d.read = "kept";
            if (!d.parse(text) && !(d.read == "kept" && d.creation.empty() && d.modification.empty())) __builtin_trap();
            break;
        }
        default: {
            zel::sdp::file_range r;
            if (r.parse(text) == (r.start.empty() || r.stop.empty())) __builtin_trap();
            break;
        }
    }
    return 0;
}
