// URI text from outside: splitting, composing, resolving, percent-coding and query parameters.
#include <cstdint>
#include <cstdlib>

#include "zel_uri.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const zel::array_const_ref<char> text(reinterpret_cast<const char*>(data), static_cast<int32_t>(size));

    zel::url::parts parts;
    zel::uri::parse(parts, text);
    zel::string composed;
    zel::uri::to_string(composed, parts.ref());

    // The first half resolved against the second.
    const int32_t half = text.size() / 2;
    zel::string reference(zel::array_const_ref<char>(text.data(), half));
    zel::uri::resolve(reference, zel::array_const_ref<char>(text.data() + half, text.size() - half));

    // Decoding what was encoded gives the text back, with both option sets.
    for (bool plus : {false, true}) {
        const zel::url::encode_options options("-_.!~*'():@", plus);
        zel::string encoded;
        zel::url::append_encoded(encoded, text, options);
        zel::string decoded;
        zel::url::append_decoded(decoded, encoded, options);
        if (!(decoded == text)) std::abort();
    }

    // A parsed query renders to a text that parses back to the same parameters.
    zel::uri::query_parameters query;
    if (query.parse(text)) {
        zel::string rendered;
        query.to_string(rendered);
        zel::uri::query_parameters again;
        if (!again.parse(rendered) || again.size() != query.size()) std::abort();
        for (int32_t i = 0; i < query.size(); ++i) {
            if (!(again[i].name == query[i].name) || !(again[i].values == query[i].values)) std::abort();
        }
    }
    return 0;
}
