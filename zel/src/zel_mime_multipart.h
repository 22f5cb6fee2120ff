#pragma once
// MIME multipart bodies: the model, its parser, its formatter to text, the streaming
// formatter that reads part bodies from files only when they are reached, and the boundary generator.
// Parsers answer true or false and never throw on bad input. Plain values used on one thread.

#include <cstdint>

#include "zel_array.h"
#include "zel_auto_ptr.h"
#include "zel_filesystem2_common.h"
#include "zel_mime.h"
#include "zel_stable_array.h"
#include "zel_stream.h"

namespace zel::mime {

class multipart {
public:
    // Makes a new reader of a part's body, positioned at its start, each time it is asked.
    class body_source_factory {
    public:
        virtual ~body_source_factory() = default;
        virtual deserializer2 do_create() = 0;
    };

    // A body read from a file. A file that cannot be opened fails the formatting (the file layer's
    // exception passes out) instead of sending an empty part.
    class file_body_source final : public body_source_factory {
    public:
        explicit file_body_source(filesystem2::path p) : path(std::move(p)) {}
        deserializer2 do_create() override;

        filesystem2::path path;
    };

    struct part {
        string_map headers;  // name -> value in order of appearance, names byte-exact
        string body;         // used when there is no body source
        auto_ptr<body_source_factory> body_source;
    };

    string preamble;
    array<auto_ptr<part>, 0> parts;
    string epilogue;

    multipart() = default;
    multipart(multipart&&) noexcept = default;
    multipart& operator=(multipart&&) noexcept = default;

    // Parses a body with the given boundary; a body without a close delimiter fails as a whole and
    // leaves the multipart unchanged. A part whose header block does not parse is dropped.
    bool parse(array_const_ref<char> text, array_const_ref<char> boundary);
    // Header lines into {name, value} pairs (CR and LF runs separate lines, each split at its first
    // ':', both sides trimmed, neither empty). On false the output is unchanged.
    static bool parse_headers(array<stable_array_pair, 0>& out, array_const_ref<char> text);

    // A boundary of 48 characters from [0-9a-zA-Z] that occurs in none of the in-memory texts;
    // zel::general_exception "Failed to generate suitable MIME multipart boundary" after 12 tries.
    string make_boundary() const;
    // Appends the whole body text with CR LF line ends, reading every body source completely
    // (zel::general_exception "Failed to read all data from source" when one delivers less).
    void write_body(string& out, array_const_ref<char> boundary) const;
    // A seekable reader that yields the bytes of write_body, reading body sources only when their part
    // is reached.
    deserializer2 format_and_stream(array_const_ref<char> boundary) const;
};

}  // namespace zel::mime

namespace zel::text {

// Splits at the first separator into a key and a value, both trimmed of white space and interned.
// Without the separator the text is the key when the separator is optional, else a failure; an
// empty key fails, and an empty value fails unless the separator is optional. On false the pair is
// unchanged.
bool split_key_value(stable_array_pair& out, array_const_ref<char> text, char separator, bool separator_optional);

}  // namespace zel::text
