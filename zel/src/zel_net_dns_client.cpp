#include "zel_net_dns_client.h"

#include "zel_format.h"
#include "zel_incident.h"
#include "zel_net_dns_answer.h"

namespace zel::network::dns {

// ---- pending requests ---------------------------------------------------------------------------------------

template <class Record>
client::pending_request<Record>::~pending_request() = default;

template <class Record>
void client::pending_request<Record>::complete(zel::auto_ptr<array<Record>> records, int32_t delay_ms) {
    if (!request_) return;
    zel::auto_ptr<request> r = std::move(request_);
    completion<Record> done = callback_;
    source_.post_delayed(zel::auto_ptr<zel::message>(new zel::message::from_callback(
                             [done = std::move(done), r = std::move(r), records = std::move(records)]() mutable {
                                 done(std::move(r), std::move(records));
                             })),
                         delay_ms);
}

// ---- tables ---------------------------------------------------------------------------------------------------

template <class Record>
struct client::table {
    struct cached {
        string name;
        zel::shared_ptr<array<Record>> records;
        int64_t expires = -1;
    };
    struct waiter {
        string name;
        zel::weak_ptr<pending_request<Record>> pending;
    };
    struct progress {
        string name;
        uint32_t sequence = 0;
    };
    array<cached> cache;  // sorted in name order
    array<waiter> waiters;
    array<progress> in_progress;  // each name mapped to the resolution whose answer it waits for
};

struct client::resolution {
    uint32_t sequence = 0;
    string original_name;
    record_type type = 0;
    string zone;  // of the servers being asked; "" for the root and configured servers
    int32_t referrals = 0;
    int32_t cname_restarts = 0;
    int32_t starts = 0;
    int32_t nesting = 0;
    array<string> chain;             // names asked for, CNAME targets included
    array<string> nameserver_names;  // referred servers without glue
    array<address> answered;         // servers that already answered the current question
    zel::auto_ptr<transaction> held;
    string nameserver_name;  // being looked up while the transaction is held
    handle<a::record> nameserver_a;
    handle<aaaa::record> nameserver_aaaa;
};

struct client::tables {
    table<a::record> a;
    table<aaaa::record> aaaa;
    table<mx::record> mx;
    table<naptr::record> naptr;
    table<srv::record> srv;
    array<zel::auto_ptr<resolution>> resolutions;

    resolution* find(uint32_t sequence) {
        for (auto& r : resolutions) {
            if (r->sequence == sequence) return r.get();
        }
        return nullptr;
    }
    void remove(uint32_t sequence) {
        for (int32_t i = 0; i < resolutions.size(); ++i) {
            if (resolutions[i]->sequence == sequence) {
                resolutions.erase(i, 1);
                return;
            }
        }
    }
};

template <>
client::table<a::record>& client::table_of<a::record>() {
    return tables_->a;
}
template <>
client::table<aaaa::record>& client::table_of<aaaa::record>() {
    return tables_->aaaa;
}
template <>
client::table<mx::record>& client::table_of<mx::record>() {
    return tables_->mx;
}
template <>
client::table<naptr::record>& client::table_of<naptr::record>() {
    return tables_->naptr;
}
template <>
client::table<srv::record>& client::table_of<srv::record>() {
    return tables_->srv;
}

namespace {

bool holds_name(const array<string>& names, std::string_view name) {
    for (const auto& n : names) {
        if (names_equal(n.view().view(), name)) return true;
    }
    return false;
}

std::string_view view_of(const string& s) { return s.view().view(); }

char folded(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The cache order: bytes compared one by one after ASCII lower-casing (as signed values), a prefix first.
bool name_less(std::string_view a, std::string_view b) {
    const size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
        const auto x = static_cast<signed char>(folded(a[i]));
        const auto y = static_cast<signed char>(folded(b[i]));
        if (x != y) return x < y;
    }
    return a.size() < b.size();
}

// The position of the first entry whose name is not less than the wanted one.
template <class Entries>
int32_t lower_bound_of(const Entries& entries, std::string_view name) {
    int32_t lo = 0, hi = entries.size();
    while (lo < hi) {
        const int32_t mid = lo + (hi - lo) / 2;
        if (name_less(view_of(entries[mid].name), name)) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    return lo;
}

template <class Entries>
int32_t find_name(const Entries& entries, std::string_view name) {
    const int32_t i = lower_bound_of(entries, name);
    return i < entries.size() && names_equal(view_of(entries[i].name), name) ? i : -1;
}

bool is_loopback_name(std::string_view name) { return name.size() == 9 && names_equal(name, "localhost"); }

template <class Record>
zel::auto_ptr<array<Record>> loopback_answer(int64_t now) {
    Record r;
    r.expires = now + 604800000;
    if constexpr (std::is_same_v<Record, a::record>) {
        r.address = 0x7F000001u;
    } else {
        r.address[7] = 1;
    }
    zel::auto_ptr<array<Record>> out(new array<Record>());
    out->push_back(std::move(r));
    return out;
}

void log_cname(array_const_ref<char> sentence, const transaction& t, const string& cname) {
    if (auto s = incident::debug_general(location::current())) {
        s.append_message("zel::network::dns::client::process_cname\n");
        s.append_message(sentence);
        s.set_detail("Query Name", t.query_name.view());
        s.set_detail("Cname", cname.view());
    }
}

array_const_ref<char> yes_no(bool b) { return b ? array_const_ref<char>("Yes") : array_const_ref<char>("No"); }

array_const_ref<char> text_of(std::string_view v) {
    return array_const_ref<char>(v.data(), static_cast<int32_t>(v.size()));
}

// What came back for a transaction: its outcome and, with a readable response, the response's header.
void log_completion(const transaction& t, const message* m) {
    auto s = incident::debug_general(location::current());
    if (!s) return;
    s.append_message("zel::network::dns::client::transaction_complete");
    s.set_detail("Query Name", t.query_name.view());
    s.set_detail("Query Type", text_of(type_name(t.query_type)));
    s.set_detail("Responding Nameserver", t.responding_nameserver.to_string().view());
    s.set_detail("Result", text_of(result_name(t.outcome)));
    if (m == nullptr) return;
    s.set_detail_formatted("Id", "%{}", m->id);
    s.set_detail("Type", m->is_query ? array_const_ref<char>("Query") : array_const_ref<char>("Answer"));
    s.set_detail_formatted("Opcode", "%{}", m->opcode);
    s.set_detail("Is Authoritative Answer", yes_no(m->authoritative));
    s.set_detail("Is Truncated", yes_no(m->truncated));
    s.set_detail("Is Recursion Desired", yes_no(m->recursion_desired));
    s.set_detail("Is Recursion Available", yes_no(m->recursion_available));
    s.set_detail_formatted("Response Code", "%{}", m->response_code);
    s.set_detail_formatted("Query Count", "%{}", m->questions.size());
    s.set_detail_formatted("Answer Count", "%{}", m->answers.size());
    s.set_detail_formatted("Authority Count", "%{}", m->authorities.size());
    s.set_detail_formatted("Additional Count", "%{}", m->additionals.size());
}

void log_nameserver_error(bool alternatives) {
    if (auto s = incident::debug_general(location::current())) {
        s.append_message("zel::network::dns::client::is_nameserver_error\nNameserver reported error condition.");
        if (alternatives) {
            s.set_detail("Alternative Nameservers Available", "Yes");
        } else {
            s.set_detail("Alternative Nameservers Available", "No");
        }
    }
}

void log_flow(array_const_ref<char> sentence, const transaction& t) {
    if (auto s = incident::debug_general(location::current())) {
        s.append_message("zel::network::dns::client::transaction_complete\n");
        s.append_message(sentence);
        s.set_detail("Query Name", t.query_name.view());
        s.set_detail_formatted("Query Type", "%{}", type_name(t.query_type));
    }
}

}  // namespace

// ---- client ---------------------------------------------------------------------------------------------------

client::client(low_latency::communicator& sockets, zel::shared_ptr<zel::message::dispatcher> dispatcher)
    : transport_(sockets, std::move(dispatcher)), tables_(new tables()) {
    root_servers(root_servers_);
}

client::client(communicator2& hub) : transport_(hub), tables_(new tables()) { root_servers(root_servers_); }

void client::root_servers(array<address>& out) {
    // Host name, IPv4 address, IPv6 address ("" for none).
    static constexpr const char* table[13][3] = {
        {"a.root-servers.net", "198.41.0.4", "2001:503:ba3e::2:30"},
        {"b.root-servers.net", "170.247.170.2", "2801:1b8:10::b"},
        {"c.root-servers.net", "192.33.4.12", "2001:500:2::c"},
        {"d.root-servers.net", "199.7.91.13", "2001:500:2d::d"},
        {"e.root-servers.net", "192.203.230.10", ""},
        {"f.root-servers.net", "192.5.5.241", "2001:500:2f::f"},
        {"g.root-servers.net", "192.112.36.4", ""},
        {"h.root-servers.net", "198.97.190.53", "2001:500:1::53"},
        {"i.root-servers.net", "192.36.148.17", "2001:7fe::53"},
        {"j.root-servers.net", "192.58.128.30", "2001:503:c27::2:30"},
        {"k.root-servers.net", "193.0.14.129", "2001:7fd::1"},
        {"l.root-servers.net", "199.7.83.42", "2001:500:9f::42"},
        {"m.root-servers.net", "202.12.27.33", "2001:dc3::35"},
    };
    const auto text = [](const char* t) {
        return array_const_ref<char>(t, static_cast<int32_t>(std::char_traits<char>::length(t)));
    };
    for (const auto& row : table) {
        address a;
        a.host = string(text(row[0]));
        ipv4_address::parse(a.ipv4, text(row[1]), true);
        if (row[2][0] != 0) ipv6_address::parse(a.ipv6, text(row[2]));
        a.port = 53;
        out.push_back(std::move(a));
    }
}

client::~client() {
    zel::auto_ptr<tables> gone = std::move(tables_);
    const auto fail_all = [this](auto& t) {
        int32_t delay = -1;
        for (auto& w : t.waiters) {
            if (auto p = w.pending.lock(); p && !p->finished()) {
                delay = next_delay(delay);
                p->complete({}, delay);
            }
        }
    };
    fail_all(gone->a);
    fail_all(gone->aaaa);
    fail_all(gone->srv);
    fail_all(gone->mx);
    fail_all(gone->naptr);
}

int32_t client::next_delay(int32_t delay) {
    return delay < 0 ? 0 : delay + 30 + static_cast<int32_t>(random_->up_to(40));
}

void client::set_nameservers(const array<address>& servers) {
    nameservers_.clear();
    auto s = incident::error(location::current());
    if (s) {
        s.append_message(
            "zel::network::dns::client::ensure_valid_options\nRemoved the following invalid nameserver entries "
            "without an IP address:");
    }
    bool dropped = false;
    for (const auto& server : servers) {
        if (server.ipv4.value != 0 || !server.ipv6.is_unspecified()) {
            nameservers_.push_back(server);
            continue;
        }
        dropped = true;
        if (s) s.append_message_formatted("\n%{}", server);
    }
    if (!dropped) s.discard();
}
void client::set_root_servers(const array<address>& servers) { root_servers_ = servers; }

void client::clear_caches() {
    tables_->a.cache.clear();
    tables_->aaaa.cache.clear();
    tables_->srv.cache.clear();
    tables_->mx.cache.clear();
    tables_->naptr.cache.clear();
}

array<address> client::initial_servers(string& zone, uint32_t sequence) const {
    zone.clear();
    array<address> out;
    if (nameservers_.size() != 0) {
        out = nameservers_;
    } else if (root_servers_.size() != 0) {
        // Each transaction starts at another root server and goes on through the table, wrapping around.
        const int32_t n = root_servers_.size();
        const int32_t first = static_cast<int32_t>(sequence % static_cast<uint32_t>(n));
        for (int32_t i = 0; i < n; ++i) out.push_back(root_servers_[(first + i) % n]);
    }
    for (auto& a : out) {
        if (a.port == 0) a.port = 53;
    }
    return out;
}

template <class Record>
void client::map_name(const string& name, uint32_t sequence) {
    auto& progress = table_of<Record>().in_progress;
    const int32_t i = lower_bound_of(progress, view_of(name));
    if (i < progress.size() && names_equal(view_of(progress[i].name), view_of(name))) {
        progress[i].sequence = sequence;
    } else {
        progress.insert(i, typename table<Record>::progress{name, sequence});
    }
}

template <class Record>
client::handle<Record> client::add(zel::auto_ptr<request> query, completion<Record> done) {
    return add_nested<Record>(std::move(query), std::move(done), 0);
}

template <class Record>
client::handle<Record> client::add_nested(zel::auto_ptr<request> query, completion<Record> done, int32_t nesting) {
    handle<Record> p = zel::make_shared<pending_request<Record>>();
    p->owner_ = this;
    p->source_ = transport_.message_source();
    p->callback_ = std::move(done);
    const string name(array_const_ref<char>(query->name.data(), query->name.size()));
    p->request_ = std::move(query);
    // The requester's own time limit.
    pending_request<Record>* raw = p.get();
    p->source_.post_delayed(zel::auto_ptr<zel::message>(new zel::message::from_callback([raw] {
                                if (raw->request_) raw->complete({}, 0);
                            })),
                            request_timeout_ms);
    table<Record>& t = table_of<Record>();
    const int64_t now = now_ms();
    if constexpr (std::is_same_v<Record, a::record> || std::is_same_v<Record, aaaa::record>) {
        // The loopback name is answered here, without a query and without caching.
        if (is_loopback_name(view_of(name))) {
            p->complete(loopback_answer<Record>(now), 0);
            return p;
        }
    }
    const auto log = [&](array_const_ref<char> sentence) {
        auto s = incident::debug_general(location::current());
        if (s) {
            s.append_message("zel::network::dns::client::add\n");
            s.append_message(sentence);
            s.set_detail("Query Name", name.view());
            s.set_detail_formatted("Query Type", "%{}", type_name(record_type_of<Record>()));
            s.set_detail_formatted("Context", "%{}", p->request_->context);
        }
        return s;
    };
    // The NAT64 discovery name always gets a fresh answer.
    const bool nat64_discovery =
        std::is_same_v<Record, aaaa::record> && name.size() == 13 && names_equal(view_of(name), "ipv4only.arpa");
    // A usable entry answers, also one remembering a failure (no records) until it expires.
    const int32_t cached = nat64_discovery ? -1 : find_name(t.cache, view_of(name));
    if (cached >= 0 && t.cache[cached].expires >= 0 && !is_expired(t.cache[cached].expires, now)) {
        if (auto s = log("Using cached response.")) {
            s.set_detail_formatted("Expires In", "%{} seconds", seconds_until_expiry(t.cache[cached].expires, now));
        }
        const auto& records = t.cache[cached].records;
        p->complete(records ? zel::auto_ptr<array<Record>>(new array<Record>(*records)) : nullptr, 0);
        return p;
    }
    t.waiters.push_back({name, p});
    if (find_name(t.in_progress, view_of(name)) >= 0) {
        log("A query for the same name is already in progress.");
        return p;
    }
    zel::auto_ptr<transaction> x(new transaction());
    x->query_name = name;
    x->query_type = record_type_of<Record>();
    x->outcome = build_query(x->query, view_of(name), x->query_type, dnssec_ok_);
    if (x->outcome != results::success) {
        if (auto s = log("Failed to create DNS query packet.")) {
            const std::string_view result = result_name(x->outcome);
            s.set_detail("Result", array_const_ref<char>(result.data(), static_cast<int32_t>(result.size())));
        }
        t.waiters.pop_back();
        p->complete({}, 0);
        return p;
    }
    begin<Record>(std::move(x), nesting);
    return p;
}

template <class Record>
void client::begin(zel::auto_ptr<transaction> t, int32_t nesting) {
    t->sequence = sequence_++;
    const string name = t->query_name;
    map_name<Record>(name, t->sequence);
    if (auto s = incident::debug_general(location::current())) {
        s.append_message("zel::network::dns::client::add\nSubmitting transaction.");
        s.set_detail("Query Name", name.view());
        s.set_detail_formatted("Query Type", "%{}", type_name(t->query_type));
    }
    zel::auto_ptr<resolution> r(new resolution());
    r->sequence = t->sequence;
    r->original_name = name;
    r->type = t->query_type;
    r->nesting = nesting;
    r->chain.push_back(name);
    t->nameservers = initial_servers(r->zone, t->sequence);
    tables_->resolutions.push_back(std::move(r));
    submit(std::move(t));
    transport_.tick();
}

void client::submit(zel::auto_ptr<transaction> t) {
    resolution* r = tables_->find(t->sequence);
    if (r == nullptr) return;
    if (++r->starts > max_starts) {
        finish_empty(std::move(t));
        return;
    }
    transport_.start(std::move(t), transport2::completion(this, &client::transaction_complete));
}

void client::transaction_complete(zel::auto_ptr<transaction> t) {
    resolution* r = tables_ ? tables_->find(t->sequence) : nullptr;
    if (r == nullptr) return;
    const auto m = t->outcome == results::success ? parse_message(t->response.view()) : std::nullopt;
    log_completion(*t, m ? &*m : nullptr);
    if (t->outcome != results::success) {
        if (r->nameserver_names.size() != 0) {
            hold(std::move(t));
        } else {
            finish_empty(std::move(t));
        }
        return;
    }
    if (!m) {
        t->outcome = results::invalid_answer;
        finish_empty(std::move(t));
        return;
    }
    r->answered.push_back(t->responding_nameserver);
    if (m->response_code != 0) {
        // Any error, a name error included, removes this server: the others are asked the same question.
        int32_t removed = 0;
        for (int32_t i = t->nameservers.size() - 1; i >= 0; --i) {
            if (t->nameservers[i].same_address(t->responding_nameserver)) {
                t->nameservers.erase(i, 1);
                ++removed;
            }
        }
        const bool alternatives = removed != 0 && (t->nameservers.size() != 0 || r->nameserver_names.size() != 0);
        log_nameserver_error(alternatives);
        if (t->nameservers.size() != 0) {
            submit(std::move(t));
        } else if (r->nameserver_names.size() != 0) {
            hold(std::move(t));
        } else {
            finish_empty(std::move(t));
        }
        return;
    }
    if (recurse(*r, *t, *m)) {
        if (++r->referrals > max_referrals) {
            finish_empty(std::move(t));
        } else if (t->nameservers.size() != 0) {
            log_flow("Resubmitting modified transaction.", *t);
            submit(std::move(t));
        } else {
            hold(std::move(t));
        }
        return;
    }
    const int64_t now = now_ms();
    string restart;
    const auto take = [&](auto records_tag) {
        using Record = decltype(records_tag);
        auto found = extract<Record>(*m, view_of(t->query_name), view_of(r->zone), now);
        if (found.records.size() != 0) {
            const uint32_t sequence = r->sequence;
            finish<Record>(sequence, zel::auto_ptr<array<Record>>(new array<Record>(std::move(found.records))),
                           results::success);
            tables_->remove(sequence);
            return true;
        }
        restart = std::move(found.chain_end);
        return false;
    };
    bool done = false;
    switch (t->query_type) {
        case type::a:
            done = take(a::record());
            break;
        case type::aaaa:
            done = take(aaaa::record());
            break;
        case type::mx:
            done = take(mx::record());
            break;
        case type::naptr:
            done = take(naptr::record());
            break;
        case type::srv:
            done = take(srv::record());
            break;
        default:
            break;
    }
    if (done) return;
    if (restart.size() == 0) {
        finish_empty(std::move(t));
        return;
    }
    switch (process_cname(*r, *t, restart)) {
        case 1:
            submit(std::move(t));
            return;
        case 2:
            tables_->remove(t->sequence);
            return;
        default:
            finish_empty(std::move(t));
            return;
    }
}

int client::process_cname(resolution& r, transaction& t, const string& name) {
    if (name.size() == 0) return 0;
    int32_t found = -1;
    uint32_t owner = 0;
    const auto look = [&](auto& table) {
        found = find_name(table.in_progress, view_of(name));
        if (found >= 0) owner = table.in_progress[found].sequence;
    };
    const auto remap = [&](auto& table) {
        for (auto& p : table.in_progress) {
            if (p.sequence == t.sequence) p.sequence = owner;
        }
    };
    const auto map = [&](auto& table) {
        using entry = typename std::remove_reference_t<decltype(table)>::progress;
        const int32_t i = lower_bound_of(table.in_progress, view_of(name));
        table.in_progress.insert(i, entry{name, t.sequence});
    };
    const auto with_table = [&](auto&& f) {
        switch (t.query_type) {
            case type::a:
                f(tables_->a);
                break;
            case type::aaaa:
                f(tables_->aaaa);
                break;
            case type::mx:
                f(tables_->mx);
                break;
            case type::naptr:
                f(tables_->naptr);
                break;
            case type::srv:
                f(tables_->srv);
                break;
            default:
                break;
        }
    };
    with_table(look);
    if (found >= 0 && owner != t.sequence) {
        log_cname("Query name maps to a cname for which a transaction is already in progress.", t, name);
        with_table(remap);
        return 2;
    }
    if (found >= 0 || ++r.cname_restarts > max_cname_restarts) {
        log_cname("CNAME loop detected.", t, name);
        return 0;
    }
    log_cname("Query name maps to a CNAME.", t, name);
    t.query_name = name;
    t.outcome = build_query(t.query, view_of(name), t.query_type, dnssec_ok_);
    if (t.outcome != results::success) return 0;
    with_table(map);
    r.chain.push_back(name);
    t.nameservers = initial_servers(r.zone, t.sequence);
    r.nameserver_names.clear();
    r.answered.clear();
    return 1;
}

bool client::recurse(resolution& r, transaction& t, const message& m) {
    if (m.answers.size() != 0 || m.authorities.size() == 0) return false;
    // The referred zone: the owner of the NS records, which must hold the query name and lie below the zone
    // of the server that answered.
    string zone;
    array<string> names;
    string target;
    for (const auto& rr : m.authorities) {
        if (rr.type != type::ns || rr.record_class != 1) continue;
        const std::string_view owner = view_of(rr.name);
        if (!in_zone(view_of(t.query_name), owner) || !in_zone(owner, view_of(r.zone)) ||
            names_equal(owner, view_of(r.zone))) {
            continue;
        }
        if (zone.size() == 0) zone = rr.name;
        if (!names_equal(owner, view_of(zone))) continue;
        if (!read_target(m, rr, target) || target.size() == 0) continue;
        names.push_back(target);
    }
    if (names.size() == 0) return false;
    array<address> servers;
    for (const auto& rr : m.additionals) {
        if ((rr.type != type::a && rr.type != type::aaaa) || rr.record_class != 1) continue;
        const std::string_view owner = view_of(rr.name);
        // Glue only for the named servers inside the referred zone.
        if (!holds_name(names, owner) || !in_zone(owner, view_of(zone))) continue;
        a::record v4;
        aaaa::record v6;
        address found;
        if (rr.type == type::a && read_record(m, rr, 0, v4)) {
            found.ipv4.value = v4.address;
        } else if (rr.type == type::aaaa && read_record(m, rr, 0, v6)) {
            for (int i = 0; i < 8; ++i) found.ipv6.words[i] = v6.address[i];
        } else {
            if (auto s = incident::debug_general(location::current())) {
                s.append_message(
                    "zel::network::dns::client::recurse\nThe additional section of the answer contains invalid "
                    "address for a nameserver.");
                s.set_detail("Name", rr.name.view());
                s.set_detail_formatted("Type", "%{}", type_name(rr.type));
                s.set_detail_formatted("Data", "%{}", rr.data);
            }
            continue;
        }
        bool merged = false;
        for (auto& s : servers) {
            if (!names_equal(view_of(s.host), owner)) continue;
            merged = true;
            if (found.ipv4.value != 0 && s.ipv4.value == 0) s.ipv4 = found.ipv4;
            if (!found.ipv6.is_unspecified() && s.ipv6.is_unspecified()) s.ipv6 = found.ipv6;
        }
        if (!merged) {
            found.host = rr.name;
            found.port = 53;
            servers.push_back(std::move(found));
        }
    }
    r.nameserver_names.clear();
    for (const auto& n : names) {
        bool glued = false;
        for (const auto& s : servers) glued = glued || names_equal(view_of(s.host), view_of(n));
        if (!glued && !holds_name(r.nameserver_names, view_of(n))) r.nameserver_names.push_back(n);
    }
    t.nameservers = std::move(servers);
    r.zone = std::move(zone);
    if (auto s = incident::debug_general(location::current())) {
        s.append_message("zel::network::dns::client::recurse\nRecursing.");
        s.set_detail("Query Name", t.query_name.view());
        s.set_detail("Query Type", text_of(type_name(t.query_type)));
        string servers;
        for (const auto& n : t.nameservers) {
            if (servers.size() != 0) format::format(servers, "\n");
            n.to_string(servers);
        }
        for (const auto& n : r.nameserver_names) {
            if (servers.size() != 0) format::format(servers, "\n");
            format::format(servers, "%{}", n);
        }
        s.set_detail("Nameservers", servers.view());
    }
    return true;
}

void client::hold(zel::auto_ptr<transaction> t) {
    resolution* r = tables_->find(t->sequence);
    if (r == nullptr) return;
    if (r->nameserver_names.size() == 0 || r->nesting + 1 > max_lookup_nesting) {
        finish_empty(std::move(t));
        return;
    }
    const string name = r->nameserver_names[0];
    r->nameserver_names.erase(0, 1);
    if (auto s = incident::debug_general(location::current())) {
        s.append_message(
            "zel::network::dns::client::transaction_complete\nPutting transaction on hold while resolving a "
            "nameserver's name.");
        s.set_detail("Query Name", t->query_name.view());
        s.set_detail("Query Type", text_of(type_name(t->query_type)));
        s.set_detail("Nameserver Name", name.view());
    }
    r->held = std::move(t);
    r->held->nameservers.clear();
    r->nameserver_name = name;
    const auto query = [&] {
        zel::auto_ptr<request> q(new request());
        q->name = stable_array<char>::unpooled(name.view());
        q->context = r->sequence;
        return q;
    };
    const uint32_t sequence = r->sequence;
    const int32_t nesting = r->nesting + 1;
    auto a_lookup =
        add_nested<a::record>(query(), completion<a::record>(this, &client::nameserver_found<a::record>), nesting);
    if (resolution* still = tables_->find(sequence)) still->nameserver_a = std::move(a_lookup);
    auto aaaa_lookup = add_nested<aaaa::record>(
        query(), completion<aaaa::record>(this, &client::nameserver_found<aaaa::record>), nesting);
    if (resolution* still = tables_->find(sequence)) still->nameserver_aaaa = std::move(aaaa_lookup);
}

template <class Record>
void client::nameserver_found(zel::auto_ptr<request> q, zel::auto_ptr<array<Record>> records) {
    resolution* r = tables_ ? tables_->find(static_cast<uint32_t>(q->context)) : nullptr;
    if (r == nullptr || !r->held) return;
    transaction& t = *r->held;
    // The i-th IPv4 and the i-th IPv6 address of the name share endpoint i.
    if (records) {
        for (int32_t i = 0; i < records->size(); ++i) {
            if (i >= t.nameservers.size()) {
                address a;
                a.host = string(array_const_ref<char>(q->name.data(), q->name.size()));
                a.port = 53;
                t.nameservers.push_back(std::move(a));
            }
            if constexpr (std::is_same_v<Record, a::record>) {
                t.nameservers[i].ipv4.value = (*records)[i].address;
            } else {
                for (int w = 0; w < 8; ++w) t.nameservers[i].ipv6.words[w] = (*records)[i].address[w];
            }
        }
    }
    if constexpr (std::is_same_v<Record, a::record>) {
        r->nameserver_a.reset();
    } else {
        r->nameserver_aaaa.reset();
    }
    nameserver_query_complete(*r);
}

void client::nameserver_query_complete(resolution& r) {
    if (r.nameserver_a || r.nameserver_aaaa) return;
    zel::auto_ptr<transaction> t = std::move(r.held);
    // Addresses that already answered this question are not asked again.
    for (auto& s : t->nameservers) {
        for (const auto& done : r.answered) {
            if (s.ipv4.value != 0 && s.ipv4.value == done.ipv4.value) s.ipv4.value = 0;
            if (!s.ipv6.is_unspecified() && s.ipv6 == done.ipv6) s.ipv6 = {};
        }
    }
    for (int32_t i = t->nameservers.size() - 1; i >= 0; --i) {
        if (t->nameservers[i].ipv4.value == 0 && t->nameservers[i].ipv6.is_unspecified()) t->nameservers.erase(i, 1);
    }
    if (t->nameservers.size() != 0) {
        if (auto s = incident::debug_general(location::current())) {
            s.append_message(
                "zel::network::dns::client::nameserver_query_complete\nResubmitting modified transaction.");
            s.set_detail("Query Name", t->query_name.view());
            s.set_detail_formatted("Query Type", "%{}", type_name(t->query_type));
        }
        submit(std::move(t));
        return;
    }
    t->outcome = results::timeout;
    transaction_complete(std::move(t));
}

void client::finish_empty(zel::auto_ptr<transaction> t) {
    resolution* r = tables_->find(t->sequence);
    if (r == nullptr) return;
    const string name = r->original_name;
    const uint32_t sequence = r->sequence;
    switch (r->type) {
        case type::a:
            finish<a::record>(sequence, {}, t->outcome);
            break;
        case type::aaaa:
            finish<aaaa::record>(sequence, {}, t->outcome);
            break;
        case type::mx: {
            // A domain without mail exchangers receives its mail itself; without a lifetime it lives 120 s.
            zel::auto_ptr<array<mx::record>> implicit(new array<mx::record>());
            implicit->push_back({-1, 0, name});
            finish<mx::record>(sequence, std::move(implicit), t->outcome);
            break;
        }
        case type::naptr:
            finish<naptr::record>(sequence, {}, t->outcome);
            break;
        case type::srv:
            finish<srv::record>(sequence, {}, t->outcome);
            break;
        default:
            break;
    }
    tables_->remove(sequence);
}

template <class Record>
void client::finish(uint32_t sequence, zel::auto_ptr<array<Record>> records, result outcome) {
    table<Record>& t = table_of<Record>();
    const int64_t now = now_ms();
    zel::shared_ptr<array<Record>> shared;
    if (records && records->size() != 0) shared = zel::make_shared<array<Record>>(std::move(*records));
    auto s = incident::debug_general(location::current());
    if (s) {
        s.append_message("zel::network::dns::client::finish_transaction\nTransaction finished.");
        s.set_detail_formatted("Query Type", "%{}", type_name(record_type_of<Record>()));
        const std::string_view result_text = result_name(outcome);
        s.set_detail("Result", array_const_ref<char>(result_text.data(), static_cast<int32_t>(result_text.size())));
        s.set_detail("Response", answer_text(shared.get(), now).view());
    }
    // Every name waiting for this resolution is cached and answered; the requesters get the records the
    // entry holds afterwards (after a failure, an earlier answer that is still kept), one after the other.
    int32_t delay = -1;
    int32_t delivered = 0;
    string names_text;
    for (int32_t i = 0; i < t.in_progress.size(); ++i) {
        if (t.in_progress[i].sequence != sequence) continue;
        const string& name = t.in_progress[i].name;
        if (names_text.size() != 0) format::format(names_text, "\n");
        format::format(names_text, "%{}", name);
        int32_t e = lower_bound_of(t.cache, view_of(name));
        if (e >= t.cache.size() || !names_equal(view_of(t.cache[e].name), view_of(name))) {
            t.cache.insert(e, typename table<Record>::cached{name, {}, -1});
        }
        auto& entry = t.cache[e];
        if (shared) {
            // An answer lives as long as its first record; one without a lifetime 120 s.
            entry.expires = (*shared)[0].expires;
            entry.records = shared;
            if (entry.expires < 0) entry.expires = now + 120000;
        } else if (entry.expires < 0 || is_expired(entry.expires, now)) {
            // A failure is remembered for 30 s; earlier records of the name are served again meanwhile.
            entry.expires = now + 30000;
        }
        const zel::shared_ptr<array<Record>> kept = entry.records;
        for (int32_t w = 0; w < t.waiters.size();) {
            if (!names_equal(view_of(t.waiters[w].name), view_of(name))) {
                ++w;
                continue;
            }
            auto p = t.waiters[w].pending.lock();
            t.waiters.erase(w, 1);
            if (!p || p->finished()) continue;
            ++delivered;
            delay = next_delay(delay);
            p->complete(kept ? zel::auto_ptr<array<Record>>(new array<Record>(*kept)) : nullptr, delay);
        }
    }
    for (int32_t i = t.in_progress.size() - 1; i >= 0; --i) {
        if (t.in_progress[i].sequence == sequence) t.in_progress.erase(i, 1);
    }
    if (s) {
        s.set_detail("Finished Names", names_text.view());
        s.set_detail_formatted("Finished Request Count", "%{}", delivered);
        s.set_detail_formatted("Max Delay", "%{} ms", delay > 0 ? delay : 0);
    }
}

template client::handle<a::record> client::add(zel::auto_ptr<request>, completion<a::record>);
template client::handle<aaaa::record> client::add(zel::auto_ptr<request>, completion<aaaa::record>);
template client::handle<mx::record> client::add(zel::auto_ptr<request>, completion<mx::record>);
template client::handle<naptr::record> client::add(zel::auto_ptr<request>, completion<naptr::record>);
template client::handle<srv::record> client::add(zel::auto_ptr<request>, completion<srv::record>);

}  // namespace zel::network::dns
