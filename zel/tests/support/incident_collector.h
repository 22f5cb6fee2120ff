#pragma once
// Test support: a consumer of the incident log that keeps every entry delivered to it, in delivery
// order. Entries arrive on the main thread as the message loop runs.

#include <vector>

#include "zel_incident.h"

namespace zel::test {

class incident_collector : public incident::consumer {
public:
    explicit incident_collector(const char* name = "test")
        : consumer(name, incident::filter_ptr(make_shared<incident::filter>(
                             [](const incident::filter_input&) { return incident::deliver; }))) {}
    void consume(const shared_ptr<const incident::entry>& e) override { received.push_back(e); }

    std::vector<shared_ptr<const incident::entry>> received;
};

}  // namespace zel::test
