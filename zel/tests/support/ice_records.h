#pragma once
// Test support for the ICE data model: endpoints and candidates in one call, and the text of an XML attribute.

#include <gtest/gtest.h>

#include <string>

#include "zel_net_ice.h"
#include "zel_stable_array.h"
#include "zel_xml_tree.h"

namespace zel::test::ice_records {

inline std::string str(zel::array_const_ref<char> s) { return std::string(s.data(), static_cast<size_t>(s.size())); }

inline zel::network::address ipv4(uint32_t value, uint16_t port) {
    zel::network::address a;
    a.ipv4.value = value;
    a.port = port;
    return a;
}

inline zel::network::address ipv6(const char* text, uint16_t port) {
    zel::network::address a;
    EXPECT_TRUE(zel::network::ipv6_address::parse(a.ipv6, text));
    a.port = port;
    return a;
}

inline zel::network::ice::shared<zel::network::ice::candidate> candidate(zel::network::ice::candidate_type type,
                                                                         int32_t component, zel::network::address where,
                                                                         uint32_t priority = 0,
                                                                         const char* foundation = "F") {
    auto c = zel::network::ice::make_candidate();
    c->type = type;
    c->component = component;
    c->address = where;
    c->priority = priority;
    c->foundation = foundation;
    return c;
}

// The attribute's value, or "<none>".
inline std::string attribute(const zel::xml::tree& e, const char* name) {
    const zel::stable_array_pair* p = e.attributes.find(name);
    return p != nullptr ? str(p->value.view()) : "<none>";
}

}  // namespace zel::test::ice_records
