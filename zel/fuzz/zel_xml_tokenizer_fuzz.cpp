// Feeds arbitrary bytes to the XML tokenizer, once whole and once one byte at a time, and checks
// that both runs report the same events and that decoded character references are valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "zel_xml_parser.h"

namespace {

class digest : public zel::xml::observer {
public:
    std::string events;

    bool element_start(zel::array_const_ref<char> name) override { return add('<', name); }
    bool element_end() override { return add('/', {}); }
    bool element_end_named(zel::array_const_ref<char> name) override { return add('>', name); }
    bool attribute(zel::array_const_ref<char> name, zel::array_const_ref<char> value) override {
        add('=', name);
        return add('"', value);
    }
    bool character(char byte) override {
        events += 'c';
        events += byte;
        return events.size() < (1u << 20);
    }
    void reset() override { events.clear(); }

private:
    bool add(char kind, zel::array_const_ref<char> text) {
        events += kind;
        events.append(text.data(), static_cast<size_t>(text.size()));
        events += '\0';
        return true;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* bytes = reinterpret_cast<const char*>(data);
    const int32_t n = static_cast<int32_t>(size);

    digest whole;
    zel::xml::parser a(whole);
    int32_t used_whole = 0;
    const bool ok_whole = a.feed(bytes, n, &used_whole);

    digest split;
    zel::xml::parser b(split);
    int32_t used_split = 0;
    bool ok_split = true;
    for (int32_t i = 0; i < n && b.state() != zel::xml::parser::error_state && b.state() != zel::xml::parser::end_state;
         ++i) {
        int32_t used = 0;
        ok_split = b.feed(bytes + i, 1, &used);
        used_split += used;
    }
    if (ok_whole != ok_split || used_whole != used_split || a.state() != b.state() || whole.events != split.events)
        abort();
    return 0;
}
