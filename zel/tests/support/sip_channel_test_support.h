#pragma once
// Test support for the SIP channels: a fixture with a hub on the test's loop and clock, a transport whose
// error, response and request callbacks fill lists, and the incident log collected.

#include <optional>
#include <string>
#include <vector>

#include "incident_collector.h"
#include "loopback_peer.h"
#include "sip_transport_test_support.h"
#include "zel_net_sip_layer_global_info.h"
#include "zel_net_sip_layer_transport_channel.h"

namespace zel::test {

class sip_channel_test : public hub_test {
protected:
    void SetUp() override {
        hub_test::SetUp();
        log.emplace();
        hub->set_network_change_watching(true);
    }
    void TearDown() override {
        transport.reset();
        pump();
        log.reset();
        hub_test::TearDown();
    }
    // A new transport; an empty factory keeps the process's default channel classes.
    void make_transport(network::sip::layer::transport_layer_settings settings = {},
                        network::sip::layer::transport2::channel_factory factory = {}) {
        using network::sip::layer::abstract_transport;
        transport.reset();
        transport.emplace(*hub, &shared, std::move(settings), "Test");
        if (factory) transport->set_channel_factory(std::move(factory));
        transport->error_callback = [this](auto_ptr<abstract_transport::error_info> e) {
            errors.push_back(error_text(*e));
        };
        transport->response_callback = [this](auto_ptr<xml::tree> m) { responses.push_back(std::move(m)); };
        transport->request_callback = [this](auto_ptr<xml::tree> m) { requests.push_back(std::move(m)); };
    }
    // The messages of the log entries that contain the text.
    std::vector<std::string> logged(const std::string& needle) const {
        std::vector<std::string> out;
        for (const auto& e : log->received) {
            const std::string m = str(e->message);
            if (m.find(needle) != std::string::npos) out.push_back(m);
        }
        return out;
    }

    std::optional<incident_collector> log;
    network::sip::layer::global shared;
    std::optional<network::sip::layer::transport2> transport;
    std::vector<std::string> errors;
    std::vector<auto_ptr<xml::tree>> responses;
    std::vector<auto_ptr<xml::tree>> requests;
};

}  // namespace zel::test
