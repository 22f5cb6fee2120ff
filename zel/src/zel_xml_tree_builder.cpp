#include "zel_xml_tree_builder.h"

#include "zel_nesting_limit.h"
#include "zel_stream.h"
#include "zel_xml_writer.h"

namespace zel::xml {

// Trees nest as deep as the tokenizer lets them, which is the one limit of all parsers.
static_assert(parser::max_depth == max_nesting_depth);

namespace {

// isspace in the "C" locale.
bool is_space(char c) noexcept { return c == ' ' || (c >= '\t' && c <= '\r'); }

constexpr int32_t load_block_size = 4096;

}  // namespace

bool tree_builder::name_order::operator()(array_const_ref<char> a, array_const_ref<char> b) const noexcept {
    ++*comparisons;
    return array_const_ref<char>::compare(a, b) < 0;
}

void tree_builder::index_attributes(tree& element) {
    drop_index();
    for (int32_t i = 0; i < element.attributes.size(); ++i) {
        stable_array_pair& attribute = element.attributes[i];
        attribute_index_.emplace(attribute.name.view(), &attribute);
    }
    indexed_ = &element;
}

void tree_builder::drop_index() noexcept {
    attribute_index_.clear();
    indexed_ = nullptr;
}

bool tree_builder::element_start(array_const_ref<char> name) {
    drop_index();
    open_.push_back(make_tree(stable_array<char>::intern(name)));
    text_starts_.push_back(text_.size());
    return true;
}

bool tree_builder::element_end() {
    if (result_ || open_.empty()) return false;
    drop_index();
    auto_ptr<tree> closed = std::move(open_.back());
    open_.pop_back();
    const int32_t start = text_starts_.back();
    text_starts_.pop_back();
    int32_t end = text_.size();
    while (end > start && is_space(text_[end - 1])) --end;
    closed->data = stable_array<char>::intern(array_const_ref<char>(text_.data() + start, end - start));
    text_.resize(start);
    if (!open_.empty()) {
        open_.back()->nodes.append_owned(std::move(closed));
    } else {
        result_ = std::move(closed);
    }
    return true;
}

bool tree_builder::element_end_named(array_const_ref<char> name) {
    if (open_.empty() || !(open_.back()->name == name)) return false;
    return element_end();
}

bool tree_builder::attribute(array_const_ref<char> name, array_const_ref<char> value) {
    if (open_.empty()) return false;
    tree& element = *open_.back();
    if (indexed_ != &element) index_attributes(element);
    auto at = attribute_index_.lower_bound(name);
    stable_array_pair* attribute;
    if (at != attribute_index_.end() && !attribute_index_.key_comp()(name, at->first)) {
        attribute = at->second;
    } else {
        indexed_ = nullptr;  // rebuilt on the next attribute if the index fails to take the name
        attribute = &element.attributes.append_new(name);
        attribute_index_.emplace_hint(at, attribute->name.view(), attribute);
        indexed_ = &element;
    }
    attribute->value = stable_array<char>::intern(value);
    return true;
}

bool tree_builder::character(char byte) {
    if (open_.empty()) return false;
    if (is_space(byte) && text_.size() == text_starts_.back()) return true;
    text_.push_back(byte);
    return true;
}

void tree_builder::reset() {
    drop_index();
    result_.reset();
    open_.clear();
    text_starts_.clear();
    text_.clear();
}

bool tree_builder::parse(tree& target, array_const_ref<char> text, int32_t* consumed) {
    tree_builder builder;
    parser tokenizer(builder);
    const bool fed = tokenizer.feed(text.data(), text.size(), consumed);
    if (!fed || !builder.result_) return false;
    target = std::move(*builder.result_);
    return true;
}

bool tree::load(deserializer& source) {
    try {
        tree_builder builder;
        parser tokenizer(builder);
        unsigned char block[load_block_size];
        for (;;) {
            const int32_t n = source.read(array_ref<unsigned char>(block, load_block_size));
            if (n <= 0) break;
            if (tokenizer.state() == parser::end_state) continue;
            if (!tokenizer.feed(reinterpret_cast<const char*>(block), n)) return false;
        }
        if (!builder.result()) return false;
        *this = std::move(*builder.result());
        return true;
    } catch (...) {
        return false;
    }
}

bool tree::write_to(serializer& sink) const {
    const string text = format(2, 0);
    const array_const_ref<unsigned char> bytes(reinterpret_cast<const unsigned char*>(text.data()), text.size());
    return sink.write(bytes) == text.size();
}

}  // namespace zel::xml
