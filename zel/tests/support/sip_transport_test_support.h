#pragma once
// Test support for the SIP transport: a channel that records what the transport asks of it, in place of the
// socket channels.

#include <string>
#include <vector>

#include "zel_net_sip_layer_transport2.h"

namespace zel::test {

inline std::string str(array_const_ref<char> v) { return std::string(v.data(), static_cast<size_t>(v.size())); }

// A channel that records what the transport asks of it.
class recording_channel final : public network::sip::layer::transport2::channel {
public:
    recording_channel(network::sip::layer::transport2& t, auto_ptr<network::sip::layer::destination_record> r,
                      const network::sip::layer::transport2::channel_request& request,
                      std::vector<std::string>& journal)
        : channel(t, std::move(r)), request(request), journal_(journal) {}

    void send(auto_ptr<xml::tree> m) override {
        const stable_array_pair* method = m->attributes.find("method");
        journal_.push_back("send " + str(addresses->info->names[0].host) + " " +
                           (method ? str(method->value) : str(m->name)) +
                           " host=" + str(m->attributes.find("host")->value));
    }
    void keep_alive_tick(int32_t elapsed, int32_t per) override {
        count_ += elapsed;
        if (count_ >= per) {
            ++keep_alives;
            count_ = 0;
        }
    }
    void callback_changed() override { ++callback_changes; }

    network::sip::layer::transport2::channel_request request;
    int32_t keep_alives = 0;
    int32_t callback_changes = 0;

private:
    std::vector<std::string>& journal_;
    int32_t count_ = 0;
};

// A request tree addressed by its root attributes, as the transaction layer hands it over.
inline auto_ptr<xml::tree> sip_request(const char* method, const char* host, const char* port,
                                       const char* transport = "udp") {
    auto t = xml::make_tree(stable_array<char>::intern("Request"));
    t->attributes.find_or_insert("host").value = stable_array<char>::intern(host);
    t->attributes.find_or_insert("port").value = stable_array<char>::intern(port);
    t->attributes.find_or_insert("transport").value = stable_array<char>::intern(transport);
    t->attributes.find_or_insert("method").value = stable_array<char>::intern(method);
    return t;
}

// "names | error text (note) | ..." of an error report.
inline std::string error_text(const network::sip::layer::abstract_transport::error_info& e) {
    string names;
    e.to_text(names);
    std::string text = str(names);
    for (const auto& entry : e.errors) {
        string d;
        entry.domain->message(d, entry.code);
        text += " | " + str(d);
        if (!entry.note.empty()) text += " (" + str(entry.note) + ")";
    }
    return text;
}

// A channel factory whose channels write into the journal.
inline network::sip::layer::transport2::channel_factory recording_factory(std::vector<std::string>& journal) {
    return [&journal](network::sip::layer::transport2& t, auto_ptr<network::sip::layer::destination_record> r,
                      const network::sip::layer::transport2::channel_request& req) {
        return auto_ptr<network::sip::layer::transport2::channel>(new recording_channel(t, std::move(r), req, journal));
    };
}

}  // namespace zel::test
