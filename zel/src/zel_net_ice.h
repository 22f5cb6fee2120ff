#pragma once
// The ICE data model (RFC 8445): candidates with their priorities and foundations, the peer-reflexive
// candidate, the removal of redundant candidates, the choice of the default candidate, ICE credentials and the
// XML debug elements of these records. It holds no sockets and sends nothing.
//
// Candidates are shared records with a plain (non-atomic) reference count: they belong to the thread that runs
// SIP and media signalling and are never handed to another thread.

#include <cstdint>
#include <utility>

#include "zel_array.h"
#include "zel_hash_md5.h"
#include "zel_net_address.h"

namespace zel::xml {
struct tree;
}
namespace zel::sdp {
struct candidate;
struct remote_candidate;
struct media;
}  // namespace zel::sdp

namespace zel::network::ice {

// The count every shared ICE record carries; copies of a record start with no references.
class shared_record {
protected:
    shared_record() noexcept = default;
    shared_record(const shared_record&) noexcept {}
    shared_record& operator=(const shared_record&) noexcept { return *this; }
    ~shared_record() = default;

private:
    template <class T>
    friend class shared;
    int32_t references_ = 0;
};

// An owning reference to a shared ICE record; releasing the last one destroys the record.
template <class T>
class shared {
public:
    shared() noexcept = default;
    // Takes the first reference to a new record.
    static shared adopt(T* record) noexcept { return shared(record); }
    shared(const shared& other) noexcept : record_(other.record_) { add(); }
    shared(shared&& other) noexcept : record_(std::exchange(other.record_, nullptr)) {}
    shared& operator=(const shared& other) noexcept {
        shared copy(other);
        swap(copy);
        return *this;
    }
    shared& operator=(shared&& other) noexcept {
        shared taken(std::move(other));
        swap(taken);
        return *this;
    }
    ~shared() { reset(); }

    void reset() noexcept {
        T* record = std::exchange(record_, nullptr);
        if (record != nullptr && --record->references_ == 0) delete record;
    }
    void swap(shared& other) noexcept { std::swap(record_, other.record_); }

    T* get() const noexcept { return record_; }
    T* operator->() const noexcept { return record_; }
    T& operator*() const noexcept { return *record_; }
    explicit operator bool() const noexcept { return record_ != nullptr; }
    int32_t use_count() const noexcept { return record_ != nullptr ? record_->references_ : 0; }

    friend bool operator==(const shared& a, const shared& b) noexcept { return a.record_ == b.record_; }

private:
    explicit shared(T* record) noexcept : record_(record) { add(); }
    void add() noexcept {
        if (record_ != nullptr) ++record_->references_;
    }

    T* record_ = nullptr;
};

enum class candidate_type : int32_t { host = 0, server_reflexive = 1, peer_reflexive = 2, relayed = 3 };

// "Host", "Server Reflexive", "Peer Reflexive", "Relayed"; "(Invalid Value) " and the number otherwise.
string candidate_type_name(candidate_type type);

struct candidate : shared_record {
    int32_t component = 1;  // 1 RTP, 2 RTCP
    candidate_type type = candidate_type::host;
    uint32_t priority = 0;
    // The priority the same candidate has as a peer-reflexive one: the PRIORITY of its connectivity checks.
    uint32_t peer_reflexive_priority = 0;
    string foundation;
    network::address address;
    network::address turn_server_address;  // the STUN or TURN server it came from; empty for host candidates
    network::address related_address;      // raddr / rport
    shared<candidate> base;                // null for a host candidate

    // A decimal number unique among the live ICE records; the same record always shows the same number.
    uint64_t identity() const noexcept { return reinterpret_cast<uintptr_t>(this); }

    // Attributes "Id", "Component", "Type", "Priority", "Foundation", "Address", "TurnServerAddress",
    // "RelatedAddress", "BaseId"; with `with_base` a child "Base" holding the base's element (or a copy of this
    // one when there is no base).
    static void to_xml(const candidate& c, xml::tree& element, bool with_base);
    // The text of an element "Candidate" filled without the base, in the writer layout named
    // (xml::tree::format_named).
    static string to_string(const candidate& c, array_const_ref<char> layout);

    // From an SDP candidate with the transport "UDP" (any case), a foundation, the type word "host", "srflx",
    // "prflx" or "relay", a component 1..256, a priority 1..2147483647, a port 1..65535 and an IP address
    // text: sets component, type, priority, foundation and address; false with `out` unchanged otherwise.
    static bool from_sdp(candidate& out, const sdp::candidate& record);
    // Foundation, component, "UDP", priority, address, port, type word and, for all but host candidates, the
    // related address and port.
    static void to_sdp(const candidate& c, sdp::candidate& record);
    // Appends a new record to the media's ICE candidates and fills it.
    static void add_to_sdp(const candidate& c, sdp::media& media);
    static void to_sdp_remote(const candidate& c, sdp::remote_candidate& record);
    // Appends a new record to the media's remote candidates and fills it.
    static void add_remote_to_sdp(const candidate& c, sdp::media& media);
};

using candidates = array<shared<candidate>>;

// One entry of the peer's remote-candidates list.
struct remote_candidate {
    int32_t component = 0;
    network::address address;
};

// Empties the target, then keeps the records that convert, in order.
void candidates_from_sdp(candidates& out, const array<sdp::candidate>& records);
// Empties the target, then keeps the entries with a component 1..256, a port 1..65535 and an IP address text.
void remote_candidates_from_sdp(array<remote_candidate>& out, const array<sdp::remote_candidate>& records);

// Component 1, type host, priorities 0, empty texts and endpoints, no base.
shared<candidate> make_candidate();

// type preference x 2^24 + local preference x 2^8 + (256 - component), in 32-bit arithmetic; the type preference
// is 126 for host, 100 for server- and peer-reflexive, 0 for relayed. The local preference is not masked.
uint32_t candidate_priority(const candidate& c, int32_t local_preference) noexcept;

// Feeds the IP of an endpoint: the IPv4 number least significant byte first when there is no IPv6 address,
// else each IPv6 word as a 32-bit number least significant byte first. Ports and names are not fed.
void hash_address(hash::md5::computer_optimized& md5, const network::address& endpoint);

// Base64 of the first 15 bytes of MD5(type byte, base IP, server IP for all but host): 20 characters.
string candidate_foundation(const candidate& c);

// The candidate a check reveals at a new mapped address of the base.
shared<candidate> make_peer_reflexive(const shared<candidate>& base, const network::address& mapped);

// Drops a later candidate whose address and base equal those of an earlier one, keeping the higher priority in
// the earlier position.
void remove_redundant_candidates(candidates& list);

// Three merits of candidate types for the default candidate (setting "MeritOfTypeOfDefaultCandidate").
struct default_candidate_merit {
    int32_t host = 0;
    int32_t server_reflexive = 1;
    int32_t relayed = 2;

    // From "iceDefaultCandidateOrder", a comma-separated list of "host", "srflx" and "relay": all merits 0, then
    // the type named by item i of n gets n - i. Other items change nothing; blanks around items are ignored.
    static default_candidate_merit from_order(array_const_ref<char> list);
    // Attributes "Host", "ServerReflexive", "Relayed" in signed decimal, replacing values already there.
    static void to_xml(const default_candidate_merit& merit, xml::tree& element);

    friend bool operator==(const default_candidate_merit&, const default_candidate_merit&) = default;
};

// Among the host, server-reflexive and relayed candidates of the component, the one whose type has the highest
// merit, the earlier on equal merit; the list length when none fits.
int32_t choose_default_candidate(const candidates& list, int32_t component, const default_candidate_merit& merit);

struct credentials {
    string ufrag;
    string password;

    // 19 secure random bytes: the ufrag is the first 3 as hex, the password the next 16 as hex (upper case).
    static void generate(credentials& out);
    // A ufrag of at least 4 and a password of at least 22 characters.
    static bool conforming(const credentials& c) noexcept;
    // The media-level value when not empty, else the session-level one, for each of the two; false with `out`
    // unchanged when the result does not conform.
    static bool select(credentials& out, array_const_ref<char> media_ufrag, array_const_ref<char> media_password,
                       array_const_ref<char> session_ufrag, array_const_ref<char> session_password);
    static void to_sdp(const credentials& c, string& ufrag, string& password);
    // Attributes "Ufrag" and "Conforming" ("Yes" or "No"); the password is not written.
    static void to_xml(const credentials& c, xml::tree& element);
};

// An IPv4 or IPv6 text, optionally in square brackets; host names are refused. Sets the address of that family
// and leaves the rest of the endpoint alone; false with the endpoint untouched.
bool parse_address(network::address& out, array_const_ref<char> text);

}  // namespace zel::network::ice
