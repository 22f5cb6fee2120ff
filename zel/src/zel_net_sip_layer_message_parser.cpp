#include "zel_net_sip_layer_message_parser.h"

#include <cstring>

#include "zel_incident.h"
#include "zel_net_sip_layer_message.h"
#include "zel_net_sip_layer_message_domains.h"
#include "zel_net_sip_layer_message_headers.h"
#include "zel_net_sip_layer_message_writer.h"
#include "zel_number.h"

namespace zel::network::sip::layer::message {

namespace {

using view = array_const_ref<char>;

// White space that makes a line a continuation of the one before.
bool is_line_white_space(char c) noexcept { return c == ' ' || c == '\t' || (c >= 0x0A && c <= 0x0D); }

constexpr char parse_header_name[] = "zel::network::sip::layer::message::parser::parse_header";

void log_refused(const char* sentence, const char* detail, view line, const location& where = location::current()) {
    if (zel::incident::custom s = zel::incident::debug(where)) {
        s.append_message(parse_header_name).append_message("\n").append_message(sentence).set_detail(detail, line);
    }
}

xml::tree* find_child(xml::tree& parent, view name) noexcept {
    for (auto& c : parent.nodes) {
        if (c->name == name) return c.get();
    }
    return nullptr;
}

}  // namespace

array_const_ref<char> parser::entry::line(int32_t index) const noexcept {
    const int32_t begin = line_starts[index];
    const int32_t end = index + 1 < line_starts.size() ? line_starts[index + 1] : line_text.size();
    return view(line_text.data() + begin, end - begin);
}

void parser::reset() noexcept {
    state_ = state::header;
    current_ = nullptr;
    expected_ = 0;
    header_bytes_ = 0;
    errors_.clear();
}

bool parser::feed(queue& out, const char* bytes, int32_t count) {
    if (state_ == state::failed) return false;
    int32_t at = 0;
    while (at < count && state_ != state::failed) {
        if (current_ == nullptr) {
            current_ = auto_ptr<entry>(new entry());
            // Most header blocks fit; the block stays below the allocator's large-request size.
            current_->line_text.reserve(960);
            current_->line_starts.reserve(32);
            current_->line_starts.push_back(0);
            header_bytes_ = 0;
        }
        at = state_ == state::header ? take_header(out, bytes, at, count) : take_body(out, bytes, at, count);
    }
    return state_ != state::failed;
}

int32_t parser::take_header(queue& out, const char* bytes, int32_t at, int32_t count) {
    entry& e = *current_;
    while (at < count) {
        // Lines end only at CR LF: take everything up to the next LF, then look at what precedes it.
        const void* lf = std::memchr(bytes + at, '\n', static_cast<size_t>(count - at));
        const int32_t end = lf != nullptr ? static_cast<int32_t>(static_cast<const char*>(lf) - bytes) + 1 : count;
        if (end - at > max_header_block_size - header_bytes_) return ill_formed(out, bytes, at, count);
        header_bytes_ += end - at;
        e.line_text.append(bytes + at, end - at);
        at = end;
        if (lf == nullptr) break;
        const int32_t size = e.line_text.size();
        if (size - e.line_starts.back() < 2 || e.line_text[size - 2] != '\r') continue;
        e.line_text.resize(size - 2);

        int32_t last = e.line_starts.back();
        if (e.line_text.size() > last && is_line_white_space(e.line_text[last])) {
            if (e.line_starts.size() > 1) {
                // A continuation: the whole line, its leading white space included, joins the one before.
                e.line_starts.pop_back();
                last = e.line_starts.back();
            } else {
                int32_t skip = 0;
                while (skip < e.line_text.size() && is_line_white_space(e.line_text[skip])) ++skip;
                e.line_text.erase(0, skip);
            }
        }
        if (e.line_text.size() > last) {
            e.line_starts.push_back(e.line_text.size());
            continue;
        }
        if (e.line_starts.size() > 1) return finish_header(out, bytes, at, count);
        // Empty lines before a message (keep-alives) produce nothing.
        header_bytes_ = 0;
    }
    return at;
}

int32_t parser::finish_header(queue& out, const char* bytes, int32_t at, int32_t count) {
    auto_ptr<xml::tree> message = parse_header(*current_);
    if (message == nullptr) return ill_formed(out, bytes, at, count);
    const xml::tree* length = find_child(*find_child(*message, "Headers"), "Content-Length");
    int64_t expected = 0;
    if (length == nullptr) {
        // On a stream the framing would follow read sizes, and a pipelined message would become body.
        if (mode_ == mode::stream) return ill_formed(out, bytes, at, count);
        expected = count - at;
    } else {
        array_const_ref<char> rest;
        if (!parse_integer(expected, 0, INT32_MAX, length->data.view(), &rest) || !rest.empty()) {
            return ill_formed(out, bytes, at, count);
        }
    }
    if (expected > max_body_size_) return ill_formed(out, bytes, at, count);
    expected_ = static_cast<int32_t>(expected);
    current_->message = std::move(message);
    state_ = state::body;
    return take_body(out, bytes, at, count);
}

int32_t parser::take_body(queue& out, const char* bytes, int32_t at, int32_t count) {
    entry& e = *current_;
    const int32_t wanted = expected_ - e.text.size();
    const int32_t taken = count - at < wanted ? count - at : wanted;
    if (taken > 0) {
        if (e.text.capacity() == 0)
            e.text.reserve(expected_ < max_header_block_size ? expected_ : max_header_block_size);
        e.text.append(bytes + at, taken);
        at += taken;
    }
    if (e.text.size() < expected_) return at;

    xml::tree& message = *e.message;
    get_or_add(message, names().body).data = stable_array<char>::adopt_unpooled(std::move(e.text));
    // The top Via's "received" loses the brackets of an IPv6 reference.
    if (xml::tree* headers = find_child(message, "Headers")) {
        if (xml::tree* list = find_child(*headers, "Via-List")) {
            if (xml::tree* via = find_child(*list, "Via")) {
                if (xml::tree* params = find_child(*via, "Params")) {
                    for (int32_t i = 0; i < params->attributes.size(); ++i) {
                        stable_array_pair& pair = params->attributes[i];
                        if (!(pair.name == "received")) continue;
                        const view value = pair.value;
                        if (value.size() >= 1 && value[0] == '[' && value[value.size() - 1] == ']') {
                            pair.value = message_text(view(value.data() + 1, value.size() - 2));
                        }
                        break;
                    }
                }
            }
        }
    }
    out.push_back(std::move(current_));
    current_ = nullptr;
    state_ = state::header;
    expected_ = 0;
    errors_.clear();
    return at;
}

int32_t parser::ill_formed(queue& out, const char* bytes, int32_t at, int32_t count) {
    errors_.push(error::protocol_violation, error::domain(), location::current(), "Received ill-formed message.");
    state_ = state::failed;
    current_->text.assign(view(bytes + at, count - at));
    current_->message = nullptr;
    out.push_back(std::move(current_));
    current_ = nullptr;
    return count;
}

auto_ptr<xml::tree> parser::parse_header(const entry& lines) {
    if (lines.line_count() == 0) return nullptr;
    const tree_names& n = names();
    const view first = lines.line(0);
    auto_ptr<xml::tree> message;
    if (first.size() >= 3 && std::memcmp(first.data(), "SIP", 3) == 0) {
        message = xml::make_tree(n.response);
        if (!parse_status_line(*message, first)) {
            log_refused("Failed to parse status line.", "Status Line", first);
            return nullptr;
        }
    } else {
        message = xml::make_tree(n.request);
        if (!parse_request_line(*message, first)) {
            log_refused("Failed to parse request line.", "Request Line", first);
            return nullptr;
        }
    }
    xml::tree& headers = message->nodes.add_named_copy(n.headers);
    headers.nodes.reserve(lines.line_count());
    string value;
    for (int32_t i = 1; i < lines.line_count(); ++i) {
        const view line = lines.line(i);
        const void* colon = std::memchr(line.data(), ':', static_cast<size_t>(line.size()));
        if (colon == nullptr) continue;
        const int32_t at = static_cast<int32_t>(static_cast<const char*>(colon) - line.data());
        const view name = trim_blanks(view(line.data(), at));
        value.assign(trim_blanks(view(line.data() + at + 1, line.size() - at - 1)));
        if (!find_header_parser(name)(headers, name, value)) log_refused("Failed to parse header.", "Header", line);
    }
    return message;
}

}  // namespace zel::network::sip::layer::message
