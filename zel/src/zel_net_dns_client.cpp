#include "zel_net_dns_client.h"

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
    array<cached> cache;
    array<waiter> waiters;
    array<string> in_progress;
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
    zel::auto_ptr<transaction> held;
    handle<a::record> nameserver_lookup;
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
    : transport_(sockets, std::move(dispatcher)), tables_(new tables()) {}

client::client(communicator2& hub) : transport_(hub), tables_(new tables()) {}

client::~client() {
    zel::auto_ptr<tables> gone = std::move(tables_);
    const auto fail_all = [](auto& t) {
        for (auto& w : t.waiters) {
            if (auto p = w.pending.lock()) p->complete({}, 0);
        }
    };
    fail_all(gone->a);
    fail_all(gone->aaaa);
    fail_all(gone->mx);
    fail_all(gone->naptr);
    fail_all(gone->srv);
}

void client::set_nameservers(const array<address>& servers) {
    nameservers_.clear();
    for (const auto& s : servers) {
        if (s.ipv4.value != 0 || !s.ipv6.is_unspecified()) nameservers_.push_back(s);
    }
}
void client::set_root_servers(const array<address>& servers) { root_servers_ = servers; }

void client::clear_cache() {
    tables_->a.cache.clear();
    tables_->aaaa.cache.clear();
    tables_->mx.cache.clear();
    tables_->naptr.cache.clear();
    tables_->srv.cache.clear();
}

array<address> client::initial_servers(string& zone) const {
    zone.clear();
    array<address> out = nameservers_.size() != 0 ? nameservers_ : root_servers_;
    for (auto& a : out) {
        if (a.port == 0) a.port = 53;
    }
    return out;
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
    for (int32_t i = 0; i < t.cache.size(); ++i) {
        if (!names_equal(view_of(t.cache[i].name), view_of(name))) continue;
        if (is_expired(t.cache[i].expires, now)) {
            t.cache.erase(i, 1);
            break;
        }
        p->complete(zel::auto_ptr<array<Record>>(new array<Record>(*t.cache[i].records)), 0);
        return p;
    }
    t.waiters.push_back({name, p});
    if (!holds_name(t.in_progress, view_of(name))) {
        t.in_progress.push_back(name);
        begin<Record>(name, nesting);
    }
    return p;
}

template <class Record>
void client::begin(const string& name, int32_t nesting) {
    zel::auto_ptr<transaction> t(new transaction());
    t->sequence = ++sequence_;
    t->query_name = name;
    t->query_type = record_type_of<Record>();
    if (build_query(t->query, view_of(name), t->query_type, dnssec_ok_) != results::success) {
        if (auto s = incident::debug_general(location::current())) {
            s.append_message("zel::network::dns::client::add\nFailed to create DNS query packet.");
            s.set_detail("Query Name", name.view());
        }
        finish<Record>(name, {}, -1);
        return;
    }
    zel::auto_ptr<resolution> r(new resolution());
    r->sequence = t->sequence;
    r->original_name = name;
    r->type = t->query_type;
    r->nesting = nesting;
    r->chain.push_back(name);
    t->nameservers = initial_servers(r->zone);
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
    if (t->outcome != results::success) {
        if (r->nameserver_names.size() != 0) {
            hold(std::move(t));
        } else {
            finish_empty(std::move(t));
        }
        return;
    }
    const auto m = parse_message(t->response.view());
    if (!m) {
        t->outcome = results::invalid_answer;
        finish_empty(std::move(t));
        return;
    }
    if (m->response_code != 0) {
        // Any error, a name error included, removes this server: the others are asked the same question.
        for (int32_t i = t->nameservers.size() - 1; i >= 0; --i) {
            if (t->nameservers[i].same_address(t->responding_nameserver)) t->nameservers.erase(i, 1);
        }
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
            int64_t expires = -1;
            for (const auto& x : found.records) {
                if (expires < 0 || x.expires < expires) expires = x.expires;
            }
            const string name = r->original_name;
            const uint32_t sequence = r->sequence;
            finish<Record>(name, zel::auto_ptr<array<Record>>(new array<Record>(std::move(found.records))), expires);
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
    // Restart under the CNAME target from the first servers.
    if (++r->cname_restarts > max_cname_restarts || holds_name(r->chain, view_of(restart))) {
        if (auto s = incident::debug_general(location::current())) {
            s.append_message("zel::network::dns::client::process_cname\nCNAME loop detected.");
            s.set_detail("Query Name", t->query_name.view());
        }
        finish_empty(std::move(t));
        return;
    }
    r->chain.push_back(restart);
    t->query_name = restart;
    if (build_query(t->query, view_of(restart), t->query_type, dnssec_ok_) != results::success) {
        finish_empty(std::move(t));
        return;
    }
    t->nameservers = initial_servers(r->zone);
    r->nameserver_names.clear();
    submit(std::move(t));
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
        s.set_detail("Zone", r.zone.view());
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
    log_flow("Putting transaction on hold while resolving a nameserver's name.", *t);
    zel::auto_ptr<request> q(new request());
    q->name = stable_array<char>::unpooled(name.view());
    q->context = r->sequence;
    r->held = std::move(t);
    r->nameserver_lookup = add_nested<a::record>(
        std::move(q), completion<a::record>(this, &client::nameserver_found<a::record>), r->nesting + 1);
}

template <class Record>
void client::nameserver_found(zel::auto_ptr<request> q, zel::auto_ptr<array<Record>> records) {
    resolution* r = tables_ ? tables_->find(static_cast<uint32_t>(q->context)) : nullptr;
    if (r == nullptr || !r->held) return;
    zel::auto_ptr<transaction> t = std::move(r->held);
    t->nameservers.clear();
    if (records) {
        for (const auto& x : *records) {
            address a;
            a.host = string(array_const_ref<char>(q->name.data(), q->name.size()));
            a.ipv4.value = x.address;
            a.port = 53;
            t->nameservers.push_back(std::move(a));
        }
    }
    if (t->nameservers.size() != 0) {
        submit(std::move(t));
    } else {
        hold(std::move(t));
    }
}

void client::finish_empty(zel::auto_ptr<transaction> t) {
    resolution* r = tables_->find(t->sequence);
    if (r == nullptr) return;
    const string name = r->original_name;
    const uint32_t sequence = r->sequence;
    switch (r->type) {
        case type::a:
            finish<a::record>(name, {}, -1);
            break;
        case type::aaaa:
            finish<aaaa::record>(name, {}, -1);
            break;
        case type::mx: {
            // A domain without mail exchangers receives its mail itself.
            zel::auto_ptr<array<mx::record>> implicit(new array<mx::record>());
            implicit->push_back({-1, 0, name});
            finish<mx::record>(name, std::move(implicit), now_ms() + 120000);
            break;
        }
        case type::naptr:
            finish<naptr::record>(name, {}, -1);
            break;
        case type::srv:
            finish<srv::record>(name, {}, -1);
            break;
        default:
            break;
    }
    tables_->remove(sequence);
}

template <class Record>
void client::finish(const string& name, zel::auto_ptr<array<Record>> records, int64_t expires) {
    table<Record>& t = table_of<Record>();
    for (int32_t i = t.in_progress.size() - 1; i >= 0; --i) {
        if (names_equal(view_of(t.in_progress[i]), view_of(name))) t.in_progress.erase(i, 1);
    }
    // Expired answers leave the cache as new ones arrive.
    const int64_t now = now_ms();
    for (int32_t i = t.cache.size() - 1; i >= 0; --i) {
        if (is_expired(t.cache[i].expires, now)) t.cache.erase(i, 1);
    }
    zel::shared_ptr<array<Record>> shared;
    if (records && records->size() != 0) {
        shared = zel::make_shared<array<Record>>(std::move(*records));
        t.cache.push_back({name, shared, expires});
    }
    array<typename table<Record>::waiter> waiting;
    for (int32_t i = t.waiters.size() - 1; i >= 0; --i) {
        if (!names_equal(view_of(t.waiters[i].name), view_of(name))) continue;
        waiting.push_back(std::move(t.waiters[i]));
        t.waiters.erase(i, 1);
    }
    for (int32_t i = waiting.size() - 1; i >= 0; --i) {
        if (auto p = waiting[i].pending.lock()) {
            p->complete(shared ? zel::auto_ptr<array<Record>>(new array<Record>(*shared)) : nullptr, 0);
        }
    }
}

template client::handle<a::record> client::add(zel::auto_ptr<request>, completion<a::record>);
template client::handle<aaaa::record> client::add(zel::auto_ptr<request>, completion<aaaa::record>);
template client::handle<mx::record> client::add(zel::auto_ptr<request>, completion<mx::record>);
template client::handle<naptr::record> client::add(zel::auto_ptr<request>, completion<naptr::record>);
template client::handle<srv::record> client::add(zel::auto_ptr<request>, completion<srv::record>);

}  // namespace zel::network::dns
