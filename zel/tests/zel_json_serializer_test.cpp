#include "zel_json_serializer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zel_string_enum.h"

namespace records {

// A record read by its own member.
struct size {
    int32_t width = 0;
    zel::optional<int32_t> height;

    static size from_json(const zel::json::dict& d) {
        size s;
        s.width = d.at_required<int32_t>("width");
        s.height = d.at_optional<int32_t>("height");
        return s;
    }
};

// A record read by a free function found by argument-dependent lookup.
struct frame {
    zel::string name;
    size inner;
    zel::array<int32_t> marks;
};

void from_json(const zel::json::dict& d, frame& out) {
    out.name = d.at_required<zel::string>("name");
    out.inner = d.at_required<size>("size");
    out.marks = d.at_optional<zel::array<int32_t>>("marks").value_or(zel::array<int32_t>());
}

// A type that reads any kind itself.
struct color {
    zel::string text;
};

void from_json(const zel::json::object& v, color& out) {
    if (v.is_string()) {
        out.text = v.string_value();
    } else if (v.is_int()) {
        out.text = zel::string::formatted("#%{06X}", v.int_value());
    } else {
        zel::json::throw_parse_exception("bad color");
    }
}

// An enumeration as its owning module declares it.
class fit : public zel::string_enum::string_enum<fit> {
public:
    enum : int32_t { contain, cover, fill };
    using string_enum::string_enum;
    static zel::array_const_ref<char> enum_type_name() { return "Fit"; }
    static const zel::string_enum::name_table& names() {
        static const zel::string_enum::name_table table{"contain", "cover", "fill"};
        return table;
    }
};

class image_type : public zel::string_enum::string_enum<image_type> {
public:
    using string_enum::string_enum;
    static zel::array_const_ref<char> enum_type_name() { return "Base64ImageType"; }
    static const zel::string_enum::name_table& names() {
        static const zel::string_enum::name_table table{"png", "jpeg"};
        return table;
    }
};

}  // namespace records

namespace {

using zel::json::dict;
using zel::json::object;
using view = zel::array_const_ref<char>;

object parsed(const std::string& text) {
    object v;
    view input(text.data(), static_cast<int32_t>(text.size()));
    EXPECT_TRUE(v.parse_trimmed(input)) << text;
    return v;
}

struct failure {
    std::string message;
    std::vector<std::string> notes;
};

std::vector<std::string> notes_of(const zel::exception& e) {
    std::vector<std::string> out;
    if (e.context() == nullptr) return out;
    for (const zel::exception::context_note* n = &e.context()->first; n != nullptr; n = n->next)
        out.emplace_back(n->text.c_str());
    return out;
}

template <typename F>
failure failure_of(F&& read) {
    try {
        read();
    } catch (const zel::json::parse_exception& e) {
        return {e.message().data() ? std::string(e.message().data(), static_cast<std::size_t>(e.message().size())) : "",
                notes_of(e)};
    }
    ADD_FAILURE() << "no parse_exception";
    return {};
}

template <typename T>
failure read_failure(const std::string& text) {
    const object v = parsed(text);
    return failure_of([&] { (void)zel::json::from_value<T>(v); });
}

TEST(JsonSerializer, KindNames) {
    const char* names[] = {"null", "string", "array", "dict", "bool", "int", "float", "unknown", "unknown"};
    for (int32_t k = 0; k < 9; ++k) EXPECT_EQ(zel::json::kind_name(k), view(names[k]));
    EXPECT_EQ(zel::json::kind_name(-1), view("unknown"));
}

TEST(JsonSerializer, Int32BoundsAndExactKinds) {
    EXPECT_EQ(zel::json::from_value<int32_t>(parsed("2147483647")), 2147483647);
    EXPECT_EQ(zel::json::from_value<int32_t>(parsed("-2147483648")), INT32_MIN);
    const failure out_of_range = read_failure<int32_t>("2147483648");
    EXPECT_EQ(out_of_range.message, "Value \"2147483648\" out of range -2147483648..2147483647");
    EXPECT_EQ(out_of_range.notes,
              (std::vector<std::string>{"predefined from_json", "default adl_serializer::from_json"}));

    const failure float_as_int = read_failure<int32_t>("1.0");
    EXPECT_EQ(float_as_int.message, "Expected one of: [int], but was: float");
    EXPECT_TRUE(float_as_int.notes.empty());
    EXPECT_EQ(read_failure<zel::string>("5").message, "Expected one of: [string], but was: int");
    EXPECT_EQ(read_failure<bool>("1").message, "Expected one of: [bool], but was: int");
    EXPECT_EQ(read_failure<double>("1").message, "Expected one of: [float], but was: int");
    EXPECT_EQ(read_failure<int64_t>("\"1\"").message, "Expected one of: [int], but was: string");
    EXPECT_EQ(zel::json::from_value<zel::string>(parsed("\"text\"")), "text");
    EXPECT_EQ(zel::json::from_value<int64_t>(parsed("-9223372036854775808")), INT64_MIN);
    EXPECT_TRUE(zel::json::from_value<bool>(parsed("true")));
    EXPECT_EQ(zel::json::from_value<double>(parsed("2.5")), 2.5);
}

TEST(JsonSerializer, RecordsReadKeysAndReportThePath) {
    const object v = parsed(R"({"name":"main","size":{"width":640,"height":480},"marks":[1,2],"extra":true})");
    const records::frame f = zel::json::from_value<records::frame>(v);
    EXPECT_EQ(f.name, "main");
    EXPECT_EQ(f.inner.width, 640);
    EXPECT_EQ(f.inner.height.value(), 480);
    ASSERT_EQ(f.marks.size(), 2);
    EXPECT_EQ(f.marks[1], 2);

    EXPECT_EQ(read_failure<records::size>("[1]").message, "Expected one of: [dict], but was: array");

    const failure missing = read_failure<records::size>(R"({"height":1})");
    EXPECT_EQ(missing.message, "Key not found: \"width\"");
    EXPECT_EQ(missing.notes, (std::vector<std::string>{"loading key: \"width\"", "intrusive from_json",
                                                       "default adl_serializer::from_json"}));

    const failure nested = read_failure<records::frame>(R"({"name":"n","size":{"width":4294967296}})");
    EXPECT_EQ(nested.message, "Value \"4294967296\" out of range -2147483648..2147483647");
    EXPECT_EQ(nested.notes, (std::vector<std::string>{"predefined from_json", "default adl_serializer::from_json",
                                                      "loading key: \"width\"", "intrusive from_json",
                                                      "default adl_serializer::from_json", "loading key: \"size\"",
                                                      "ADL from_json", "default adl_serializer::from_json"}));

    const failure element = read_failure<records::frame>(R"({"name":"n","size":{"width":1},"marks":[1,"x"]})");
    EXPECT_EQ(element.message, "Expected one of: [int], but was: string");
    EXPECT_EQ(element.notes[0], "loading index: 1");
    EXPECT_EQ(element.notes[3], "loading key: \"marks\"");
}

TEST(JsonSerializer, OptionalKeysAndOptionalValues) {
    const dict d = parsed(R"({"n":null,"s":"x"})").dict_value();
    EXPECT_FALSE(d.at_optional<zel::string>("absent").has_value());
    EXPECT_EQ(d.at_optional<zel::string>("s").value(), "x");
    const failure null_text = failure_of([&] { (void)d.at_optional<zel::string>("n"); });
    EXPECT_EQ(null_text.message, "Expected one of: [string], but was: null");
    EXPECT_EQ(null_text.notes, std::vector<std::string>{"loading key: \"n\""});
    // An optional value reads null as empty.
    EXPECT_FALSE(d.at_required<zel::optional<zel::string>>("n").has_value());
    const failure wrong = failure_of([&] { (void)d.at_required<zel::optional<int32_t>>("s"); });
    EXPECT_EQ(wrong.notes, (std::vector<std::string>{"loading optional", "loading key: \"s\""}));
}

TEST(JsonSerializer, WholeValueReadersTakeEveryKind) {
    EXPECT_EQ(zel::json::from_value<records::color>(parsed("\"red\"")).text, "red");
    EXPECT_EQ(zel::json::from_value<records::color>(parsed("255")).text, "#0000FF");
    const failure bad = read_failure<records::color>("[]");
    EXPECT_EQ(bad.message, "bad color");
    EXPECT_EQ(bad.notes, (std::vector<std::string>{"ADL from_json", "default adl_serializer::from_json"}));
}

TEST(StringEnum, NamesValuesAndTypeNames) {
    const records::fit cover(records::fit::cover);
    EXPECT_EQ(cover.value(), 1);
    EXPECT_EQ(cover.text(), view("cover"));
    EXPECT_EQ(cover.type_name(), view("Fit"));
    EXPECT_FALSE(cover.orders_by_text());
    EXPECT_EQ(zel::string::formatted("fit=%{}", cover), "fit=cover");
    const records::fit beyond(3);
    try {
        (void)beyond.text();
        FAIL() << "no exception";
    } catch (const zel::string_enum::invalid_string_enum_value_exception& e) {
        EXPECT_EQ(e.message(), view("Could not find string value for EnumName"));
    }
    // Comparison: type name first, then the value.
    EXPECT_TRUE(records::fit(0) == records::fit(0));
    EXPECT_TRUE(records::fit(0) < records::fit(2));
    EXPECT_TRUE(records::image_type(1) < records::fit(0));
}

TEST(StringEnum, ReadFromJsonByExactName) {
    EXPECT_EQ(zel::json::from_value<records::fit>(parsed("\"cover\"")).value(), 1);
    EXPECT_EQ(zel::json::from_value<records::image_type>(parsed("\"jpeg\"")).value(), 1);
    const failure wrong_case = read_failure<records::fit>("\"Cover\"");
    EXPECT_EQ(wrong_case.message, "Invalid enum value. Expected one of: [contain, cover, fill], but was: \"Cover\"");
    EXPECT_TRUE(wrong_case.notes.empty());
    EXPECT_EQ(read_failure<records::fit>("\"\"").message,
              "Invalid enum value. Expected one of: [contain, cover, fill], but was: \"\"");
    EXPECT_EQ(read_failure<records::fit>("1").message, "Expected string, but was int");
    const dict d = parsed(R"({"fit":" fill"})").dict_value();
    const failure keyed = failure_of([&] { (void)d.at_required<records::fit>("fit"); });
    EXPECT_EQ(keyed.notes, std::vector<std::string>{"loading key: \"fit\""});
}

}  // namespace
