#pragma once
// SDP session descriptions as plain value records: the offers and answers of calls, MSRP sessions
// and Jingle, copied deeply, compared member by member, written as SDP text in a fixed line order
// and read back leniently. Every field is kept as the text read (ports, numbers and addresses are
// never converted); only crypto keys (Base64) and file attributes (quoting) are decoded.
//
// Guarantees:
// - records start empty; copies are deep and independent; a null owned element of a list stays
//   null at its position through copies and comparisons, is written as nothing and is passed over
//   by consolidation;
// - `session::parse` refuses a text over `max_text_size` bytes and leaves its target untouched on
//   any failure;
// - the writer never lets a field start a new line: CR and LF inside a field are written as spaces;
// - the decoded key bytes of crypto attributes are overwritten with spaces before their storage is
//   released.
// A description belongs to one thread at a time; there is no locking.

#include <cstdint>
#include <utility>

#include "zel_array.h"
#include "zel_array_map.h"
#include "zel_auto_ptr.h"
#include "zel_mime.h"
#include "zel_stable_array.h"

namespace zel::sdp {

using text_view = array_const_ref<char>;

// An owning pointer that copies its record deeply; null means the item is absent.
template <typename T>
class owned : public auto_ptr<T> {
public:
    owned() noexcept = default;
    owned(std::nullptr_t) noexcept {}
    explicit owned(T* p) noexcept : auto_ptr<T>(p) {}
    owned(owned&&) noexcept = default;
    owned& operator=(owned&&) noexcept = default;
    owned(const owned& other) : auto_ptr<T>(other ? new T(*other) : nullptr) {}
    owned& operator=(const owned& other) {
        if (this != &other) this->reset(other ? new T(*other) : nullptr);
        return *this;
    }
    // Both null, or both set with equal records.
    friend bool operator==(const owned& a, const owned& b) { return a ? (b && *a == *b) : !b; }
};

// A list of owned records that copies its elements deeply (reserving the full length first).
template <typename T>
class owned_list : public array<owned<T>> {
public:
    owned_list() noexcept = default;
    owned_list(owned_list&&) noexcept = default;
    owned_list& operator=(owned_list&&) noexcept = default;
    owned_list(const owned_list& other) : array<owned<T>>() { copy_from(other); }
    owned_list& operator=(const owned_list& other) {
        if (this != &other) {
            owned_list fresh(other);
            this->move_assign(fresh);
        }
        return *this;
    }
    friend bool operator==(const owned_list& a, const owned_list& b) {
        return array<owned<T>>::equals(a.view(), b.view());
    }

private:
    void copy_from(const owned_list& other) {
        this->reserve(other.size());
        for (const owned<T>& element : other) this->push_back(owned<T>(element));
    }
};

enum class direction : int32_t { none = 0, inactive = 1, sendonly = 2, recvonly = 3, sendrecv = 4 };
enum class setup : int32_t { none = 0, active = 1, passive = 2, actpass = 3, holdconn = 4 };

// ASCII-folding order of group semantics: bytes with A-Z folded, a prefix first.
struct fold_compare {
    int operator()(text_view a, text_view b) const noexcept;
};

// {format text -> parameter or encoding text}, sorted by key bytes (a prefix first).
class string_map : public array_map<string, string> {
public:
    const string* find(text_view key) const { return array_map::find(key); }
    string* find(text_view key) { return array_map::find(key); }
    // Replaces the value of the key or inserts the pair at its sorted place; *index receives its index.
    void insert_or_assign(text_view key, string value, int32_t* index = nullptr) { set(key, std::move(value), index); }
    friend bool operator==(const string_map& a, const string_map& b);
};

// Groups by semantics (sorted and matched ignoring ASCII case; the first spelling is kept).
class group_map : public array_map<stable_array<char>, array<string>, fold_compare> {
public:
    // The ids of the group with these semantics, inserting {semantics, no ids} when there is none.
    // The reference stays valid until the next insertion.
    array<string>& find_or_insert(text_view semantics);
    friend bool operator==(const group_map& a, const group_map& b);
};

struct origin {
    string username, session_id, session_version, network_type, address_type, address;
    friend bool operator==(const origin&, const origin&) = default;
};

struct connection {
    string network_type, address_type, address;
    friend bool operator==(const connection&, const connection&) = default;
};

struct timing {
    string start, stop;
    friend bool operator==(const timing&, const timing&) = default;
};

struct fingerprint {
    string hash_function;  // as read, compared ignoring ASCII case
    string value;          // hexadecimal digits without separators, case as read

    bool is_empty() const noexcept { return hash_function.empty() && value.empty(); }
    // Reads "hash-function XX:XX:..."; false, with the record unchanged, when rejected.
    bool parse(text_view value_text);
    // Appends the hash function, a blank and the value upper-cased with ':' after every two digits.
    void append_text(string& out) const;
    // From a zel::hash::computer identifier and the digest bytes; upper-case digits.
    static fingerprint from_digest(int32_t hash_id, array_const_ref<unsigned char> digest);
    friend bool operator==(const fingerprint& a, const fingerprint& b);
};

struct session_ice {
    bool lite = false;
    string ufrag, pwd;
    array<string> options;
    friend bool operator==(const session_ice&, const session_ice&) = default;
};

struct msid {
    string id, app_data;
    friend bool operator==(const msid&, const msid&) = default;
};

struct session_attributes {
    sdp::fingerprint fingerprint;
    group_map groups;
    session_ice ice;
    sdp::direction direction = sdp::direction::none;
    group_map msid_semantics;
    sdp::setup setup = sdp::setup::none;
    array<string> other;
    friend bool operator==(const session_attributes&, const session_attributes&) = default;
};

struct candidate {
    string foundation, component, transport, priority, address, port, type, related_address, related_port;
    zel::string_map extensions;  // further {name, value} pairs in order

    // Reads a whole "candidate:..." attribute text; false when rejected (the record may be partly set).
    bool parse(text_view attribute_text);
    friend bool operator==(const candidate& a, const candidate& b);
};

struct remote_candidate {
    string component, address, port;
    friend bool operator==(const remote_candidate&, const remote_candidate&) = default;
};

struct legacy_candidate {
    string fields[10];
    friend bool operator==(const legacy_candidate&, const legacy_candidate&) = default;
};

struct media_ice {
    array<candidate> candidates;
    array<remote_candidate> remote_candidates;
    string ufrag, pwd;
    array<string> options;
    bool mismatch = false;
    friend bool operator==(const media_ice&, const media_ice&) = default;
};

struct rtcp {
    string port;
    owned<sdp::connection> connection;
    friend bool operator==(const rtcp&, const rtcp&) = default;
};

struct file_selector {
    string name, size, type, subtype;
    zel::string_map type_parameters;
    string hash;  // 40 hexadecimal digits; any other length is not written

    bool any_set() const noexcept;
    // The value of the file-selector line.
    string to_text() const;
    // Reads a file-selector value; false (nothing changed) when it names nothing.
    bool parse(text_view value);
    // Reads a type item ("image/jpeg;name=value..."); sets nothing when malformed.
    void parse_type(text_view value);
    // Reads a hash item ("sha-1:XX:..." of 65 characters); leaves the hash otherwise.
    void parse_hash(text_view value);
    friend bool operator==(const file_selector& a, const file_selector& b);
};

struct file_range {
    string start, stop;
    // "start-stop", both trimmed and non-empty; false (unchanged) otherwise.
    bool parse(text_view value);
    friend bool operator==(const file_range&, const file_range&) = default;
};

struct file_date {
    string creation, modification, read;
    bool any_set() const noexcept { return !creation.empty() || !modification.empty() || !read.empty(); }
    // Items name:"date"; false (unchanged) when an item is malformed or none is known.
    bool parse(text_view value);
    friend bool operator==(const file_date&, const file_date&) = default;
};

struct file_attributes {
    file_selector selector;
    mime::parameterized_value disposition;
    string transfer_id, icon;
    file_range range;
    file_date date;

    file_attributes() = default;
    file_attributes(const file_attributes& other);
    file_attributes& operator=(const file_attributes& other);
    file_attributes(file_attributes&&) noexcept = default;
    file_attributes& operator=(file_attributes&&) noexcept = default;
    friend bool operator==(const file_attributes& a, const file_attributes& b);
};

struct msrp_attributes {
    array<string> path, accept_types, accept_wrapped_types;
    file_attributes file;

    // Empties the record in place (text buffers kept, pair lists released).
    void clear();
    friend bool operator==(const msrp_attributes&, const msrp_attributes&) = default;
};

struct crypto_key {
    string key_salt;  // master key then master salt, decoded
    string lifetime, mki_value, mki_length;

    crypto_key() = default;
    crypto_key(const crypto_key&) = default;
    crypto_key& operator=(const crypto_key&) = default;
    crypto_key(crypto_key&&) noexcept = default;
    crypto_key& operator=(crypto_key&&) noexcept = default;
    // Overwrites the key bytes with spaces before their storage goes.
    ~crypto_key();

    // Appends "inline:" keys separated by ';'.
    static void write_list(string& out, const array<crypto_key>& keys);
    // Appends the keys of a key-list text; false when any key is rejected (keys may then be appended).
    static bool parse_list(array<crypto_key>& keys, text_view text);
    friend bool operator==(const crypto_key&, const crypto_key&) = default;
};

struct crypto_session_parameters {
    string kdr, wsh, fec_order;
    array<crypto_key> fec_key;
    array<string> other;

    void write(string& out) const;
    // Reads the tokens after the key list; false when a "FEC_KEY=" list is rejected.
    bool parse(array_const_ref<text_view> tokens);
    bool unencrypted_srtp() const noexcept;
    bool unencrypted_srtcp() const noexcept;
    bool unauthenticated_srtp() const noexcept;
    friend bool operator==(const crypto_session_parameters&, const crypto_session_parameters&) = default;
};

struct crypto {
    string tag, suite;
    array<crypto_key> keys;
    crypto_session_parameters session_parameters;

    // Reads "crypto:..." or "a=crypto:..."; the record is replaced only on success. Keys must be
    // strict Base64 and, for a suite of the table, hold exactly its master key and salt.
    bool parse(text_view text);
    friend bool operator==(const crypto&, const crypto&) = default;
};

struct ssrc_attributes {
    string cname;
    array<msid> msids;
    array<string> other;
    friend bool operator==(const ssrc_attributes&, const ssrc_attributes&) = default;
};

// SSRC entries sorted by id bytes (a prefix first).
class ssrc_map : public array_map<string, ssrc_attributes> {
public:
    // The attributes of the id, inserting an empty entry when it is new. Valid until the next insertion.
    ssrc_attributes& find_or_insert(text_view id);
    friend bool operator==(const ssrc_map& a, const ssrc_map& b);
};

struct media_attributes {
    sdp::fingerprint fingerprint;
    string_map fmtp;
    media_ice ice;
    array<legacy_candidate> legacy_candidates;
    sdp::direction direction = sdp::direction::none;
    string maxptime;
    string mid;
    array<msid> msids;  // sorted by id
    msrp_attributes msrp;
    string ptime;
    sdp::rtcp rtcp;
    bool rtcp_mux = false;
    string_map rtpmap;
    owned_list<sdp::crypto> crypto;
    sdp::setup setup = sdp::setup::none;
    ssrc_map ssrcs;
    group_map ssrc_groups;
    array<string> other;

    media_attributes() = default;
    friend bool operator==(const media_attributes&, const media_attributes&) = default;
};

struct media {
    string type, port, port_count, protocol;
    array<string> formats;
    string information;
    owned_list<connection> connections;
    media_attributes attributes;

    media() = default;
    // A deep copy.
    static media media_copy(const media& source) { return media(source); }
    // Deletes the media the holder owns (nothing for a null holder).
    static void reset_owned(owned<media>& holder) noexcept { holder.reset(); }

    // Encoding of a format: its rtpmap value, else the static assignment of a numeric format; only
    // for RTP protocols (empty otherwise).
    static string rtp_encoding(text_view format, const media& m);
    // The MIME content type text of a format ("audio/PCMU; rate=8000; ..."), or the empty text.
    static string payload_content_type(text_view format, const media& m);
    // Adds a format described by a content type (rtpmap, fmtp, ptime, maxptime); false, with the
    // media unchanged, when the content type cannot be added.
    static bool add_payload_format(media& m, text_view format, const mime::content_type& type);

    friend bool operator==(const media&, const media&) = default;
};

class session {
public:
    // Texts over this size are refused by parse.
    static constexpr int32_t max_text_size = 64 * 1024;

    string version;
    sdp::origin origin;
    string name;
    owned<sdp::connection> connection;
    owned_list<timing> timings;
    session_attributes attributes;
    owned_list<sdp::media> media;

    session() = default;
    session(const session&) = default;  // deep
    session& operator=(const session&) = default;
    session(session&&) noexcept = default;
    session& operator=(session&&) noexcept = default;

    static session session_copy(const session& source) { return session(source); }
    // Exchanges the two descriptions member by member without allocating.
    void swap(session& other) noexcept;
    // Member by member; see the record types for the fields compared ignoring ASCII case.
    bool equals(const session& other) const { return *this == other; }
    friend bool operator==(const session&, const session&) = default;

    // Takes the media from the holder (left empty); on failure the media is deleted and the error passed on.
    void push_back_media(owned<sdp::media>& holder);

    // The whole description as SDP text, CR LF after every line.
    string write() const;
    // Reads SDP text into out; false, with out untouched, when the text is refused.
    static bool parse(session& out, text_view text);

    // Moves the connection shared by most media sections to the session level.
    session& consolidate_connections();

    // Keying questions about media `index`.
    bool media_uses_dtls(int32_t index) const;
    bool media_has_crypto(int32_t index) const;
    bool media_has_zrtp_hash(int32_t index) const;
};

// Allocates an empty connection into the holder.
void make_empty_entry(owned<connection>& holder);

// Direction and setup words: 1..4 as "inactive".."sendrecv" and "setup:active".."setup:holdconn";
// other values give the empty text. Parsing compares whole texts ignoring ASCII case.
text_view direction_text(direction value) noexcept;
bool parse_direction(direction& out, text_view text) noexcept;
text_view setup_text(setup value) noexcept;
bool parse_setup(setup& out, text_view text) noexcept;

// Fingerprint hash-function names by zel::hash::computer identifier (md5, sha-1 ... sha-512).
text_view hash_function_name(int32_t hash_id) noexcept;
int32_t parse_hash_function(text_view name) noexcept;

// Appends the value between double quotes, percent-escaping '"', '%' and non-printable bytes
// (NUL, CR and LF are left out).
void append_quoted(string& out, text_view value);
// Appends the value without its enclosing quotes, percent escapes decoded.
void append_unquoted(string& out, text_view value);

// RTP payload types of RFC 3551 and codec clock rates.
bool static_payload_type_info(int32_t number, string& name, string& clock_rate, string& channels);
bool static_payload_type_info_text(text_view number, string& name, string& clock_rate, string& channels);
string static_payload_encoding(int32_t number);
bool is_static_payload_type(int32_t number) noexcept;
bool is_static_payload_type_text(text_view number) noexcept;
string default_clock_rate(const mime::content_type& type);
// Parses a payload content type text as payload_content_type writes it, keeping the first value of
// a repeated parameter name (zel::mime::content_type::parse keeps the last).
bool parse_payload_content_type(mime::content_type& out, text_view text);

}  // namespace zel::sdp
