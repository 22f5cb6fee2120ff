// The SDP value records: sorted maps, deep copies, comparison, the MSRP clear and the keying
// questions.
#include "zel_sdp.h"

#include <cstring>

#include "zel_text.h"

namespace zel::sdp {

namespace {

using text::equals_ascii_ignore_case;

bool same_pairs(const zel::string_map& a, const zel::string_map& b, bool fold_names) {
    if (a.size() != b.size()) return false;
    for (int32_t i = 0; i < a.size(); ++i) {
        const bool names = fold_names ? equals_ascii_ignore_case(a[i].name, b[i].name) : a[i].name == b[i].name;
        if (!names || !(a[i].value == b[i].value)) return false;
    }
    return true;
}

bool same_pairs(const xml::owned_pairs& a, const xml::owned_pairs& b) {
    if (a.size() != b.size()) return false;
    for (int32_t i = 0; i < a.size(); ++i) {
        if (!equals_ascii_ignore_case(a[i]->name, b[i]->name) || !(a[i]->value == b[i]->value)) return false;
    }
    return true;
}

}  // namespace

int fold_compare::operator()(text_view a, text_view b) const noexcept { return text::compare_ascii_ignore_case(a, b); }

bool operator==(const string_map& a, const string_map& b) {
    if (a.size() != b.size()) return false;
    for (int32_t i = 0; i < a.size(); ++i) {
        if (!(a.entry_at(i).key == b.entry_at(i).key) || !(a.entry_at(i).value == b.entry_at(i).value)) return false;
    }
    return true;
}

array<string>& group_map::find_or_insert(text_view semantics) {
    int32_t i = lower_bound(semantics);
    if (i == size() || fold_compare()(entry_at(i).key, semantics) != 0) set(semantics, array<string>(), &i);
    return entry_at(i).value;
}

bool operator==(const group_map& a, const group_map& b) {
    if (a.size() != b.size()) return false;
    for (int32_t i = 0; i < a.size(); ++i) {
        if (!equals_ascii_ignore_case(a.entry_at(i).key, b.entry_at(i).key) ||
            !(a.entry_at(i).value == b.entry_at(i).value))
            return false;
    }
    return true;
}

ssrc_attributes& ssrc_map::find_or_insert(text_view id) {
    int32_t i = find_index(id);
    if (i == size()) set(id, ssrc_attributes(), &i);
    return entry_at(i).value;
}

bool operator==(const ssrc_map& a, const ssrc_map& b) {
    if (a.size() != b.size()) return false;
    for (int32_t i = 0; i < a.size(); ++i) {
        if (!(a.entry_at(i).key == b.entry_at(i).key) || !(a.entry_at(i).value == b.entry_at(i).value)) return false;
    }
    return true;
}

bool operator==(const fingerprint& a, const fingerprint& b) {
    return equals_ascii_ignore_case(a.hash_function, b.hash_function) && a.value == b.value;
}

bool operator==(const candidate& a, const candidate& b) {
    return a.foundation == b.foundation && a.component == b.component && a.transport == b.transport &&
           a.priority == b.priority && a.address == b.address && a.port == b.port && a.type == b.type &&
           a.related_address == b.related_address && a.related_port == b.related_port &&
           same_pairs(a.extensions, b.extensions, false);
}

bool file_selector::any_set() const noexcept {
    return !name.empty() || !size.empty() || !type.empty() || !subtype.empty() || !hash.empty();
}

bool operator==(const file_selector& a, const file_selector& b) {
    return a.name == b.name && a.size == b.size && equals_ascii_ignore_case(a.type, b.type) &&
           equals_ascii_ignore_case(a.subtype, b.subtype) && same_pairs(a.type_parameters, b.type_parameters, true) &&
           a.hash == b.hash;
}

file_attributes::file_attributes(const file_attributes& other)
    : selector(other.selector), transfer_id(other.transfer_id), icon(other.icon), range(other.range), date(other.date) {
    disposition.value = other.disposition.value;
    disposition.parameters.reserve(other.disposition.parameters.size());
    for (const auto& pair : other.disposition.parameters)
        disposition.parameters.push_back(auto_ptr<stable_array_pair>(new stable_array_pair(*pair)));
}

file_attributes& file_attributes::operator=(const file_attributes& other) {
    if (this != &other) {
        file_attributes copy(other);
        *this = std::move(copy);
    }
    return *this;
}

bool operator==(const file_attributes& a, const file_attributes& b) {
    return a.selector == b.selector && equals_ascii_ignore_case(a.disposition.value, b.disposition.value) &&
           same_pairs(a.disposition.parameters, b.disposition.parameters) && a.transfer_id == b.transfer_id &&
           a.icon == b.icon && a.range == b.range && a.date == b.date;
}

void msrp_attributes::clear() {
    path.clear();
    accept_types.clear();
    accept_wrapped_types.clear();
    for (string* s : {&file.selector.name, &file.selector.size, &file.selector.type, &file.selector.subtype,
                      &file.selector.hash, &file.disposition.value, &file.transfer_id, &file.icon, &file.range.start,
                      &file.range.stop, &file.date.creation, &file.date.modification, &file.date.read})
        s->clear();
    file.selector.type_parameters = zel::string_map();
    xml::attributes::clear(file.disposition.parameters);
}

crypto_key::~crypto_key() {
    if (!key_salt.empty()) std::memset(key_salt.data(), ' ', static_cast<std::size_t>(key_salt.size()));
}

void session::swap(session& other) noexcept {
    session held(std::move(other));
    other = std::move(*this);
    *this = std::move(held);
}

void session::push_back_media(owned<sdp::media>& holder) {
    owned<sdp::media> taken(std::move(holder));
    media.push_back(std::move(taken));
}

void make_empty_entry(owned<connection>& holder) { holder.reset(new connection); }

bool session::media_uses_dtls(int32_t index) const {
    if (index < 0 || index >= media.size() || !media[index]) return false;
    const media_attributes& m = media[index]->attributes;
    const sdp::fingerprint& fp = m.fingerprint.is_empty() ? attributes.fingerprint : m.fingerprint;
    const sdp::setup role = m.setup != setup::none ? m.setup : attributes.setup;
    return !fp.is_empty() && (role == setup::active || role == setup::passive || role == setup::actpass);
}

bool session::media_has_crypto(int32_t index) const {
    return index >= 0 && index < media.size() && media[index] && !media[index]->attributes.crypto.empty();
}

bool session::media_has_zrtp_hash(int32_t index) const {
    if (index < 0 || index >= media.size() || !media[index]) return false;
    static const text_view prefix("zrtp-hash:", 10);
    for (const string& other : media[index]->attributes.other) {
        if (other.size() >= prefix.size() && std::memcmp(other.data(), prefix.data(), 10) == 0) return true;
    }
    return false;
}

// ---- connection consolidation ------------------------------------------------------------------------

namespace {

bool single_connection(const owned<media>& m) { return m && m->connections.size() == 1 && m->connections[0]; }

}  // namespace

session& session::consolidate_connections() {
    const int32_t n = media.size();
    if (n == 0) return *this;
    if (n == 1) {
        if (single_connection(media[0])) {
            connection = std::move(media[0]->connections[0]);
            media[0]->connections.clear();
        }
        return *this;
    }
    struct tally_entry {
        sdp::connection value;
        int32_t count;
    };
    array<tally_entry> tally;
    for (int32_t i = n - 1; i >= 0; --i) {
        const owned<sdp::media>& m = media[i];
        if (!m) continue;  // an absent section takes no part
        if (m->connections.empty()) return *this;
        if (!single_connection(m)) continue;
        const sdp::connection& c = *m->connections[0];
        bool counted = false;
        for (tally_entry& t : tally) {
            if (t.value == c) {
                ++t.count;
                counted = true;
                break;
            }
        }
        if (!counted && !(m->port == "0") && !(c.address == "0.0.0.0")) tally.push_back(tally_entry{c, 1});
    }
    if (tally.empty()) {
        for (int32_t i = n - 1; i >= 0; --i) {
            if (!single_connection(media[i])) continue;
            if (!connection) connection = std::move(media[i]->connections[0]);
            media[i]->connections.clear();
        }
        // Sections that all keep two or more connections gave nothing up: no placeholder is made.
        if (!connection) return *this;
        connection->network_type = "IN";
        connection->address_type = "IP4";
        connection->address = "0.0.0.0";
        return *this;
    }
    int32_t best = 0;
    for (int32_t i = 1; i < tally.size(); ++i)
        if (tally[i].count > tally[best].count) best = i;
    const sdp::connection winner = tally[best].value;
    connection.reset();
    for (int32_t i = n - 1; i >= 0; --i) {
        if (!single_connection(media[i])) continue;
        sdp::media& m = *media[i];
        if (*m.connections[0] == winner) {
            if (!connection) connection = std::move(m.connections[0]);
            m.connections.clear();
        } else if (m.port == "0") {
            m.connections.clear();
        }
    }
    return *this;
}

// ---- direction and setup words ----------------------------------------------------------------------

namespace {

const text_view direction_words[] = {"inactive", "sendonly", "recvonly", "sendrecv"};
const text_view setup_words[] = {"setup:active", "setup:passive", "setup:actpass", "setup:holdconn"};

// The word of values 1 to 4, and the value of a word (whole text, ASCII case ignored).
template <typename Enum>
text_view word_of(const text_view (&words)[4], Enum value) noexcept {
    const auto v = static_cast<int32_t>(value);
    return v >= 1 && v <= 4 ? words[v - 1] : text_view();
}

template <typename Enum>
bool parse_word(const text_view (&words)[4], Enum& out, text_view text) noexcept {
    for (int32_t i = 0; i < 4; ++i) {
        if (equals_ascii_ignore_case(text, words[i])) {
            out = static_cast<Enum>(i + 1);
            return true;
        }
    }
    return false;
}

}  // namespace

text_view direction_text(direction value) noexcept { return word_of(direction_words, value); }
bool parse_direction(direction& out, text_view text) noexcept { return parse_word(direction_words, out, text); }
text_view setup_text(setup value) noexcept { return word_of(setup_words, value); }
bool parse_setup(setup& out, text_view text) noexcept { return parse_word(setup_words, out, text); }

}  // namespace zel::sdp
