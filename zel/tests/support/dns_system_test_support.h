#pragma once
// Collects the answers of the system resolver in the order they arrive.

#include <cstdio>
#include <string>
#include <vector>

#include "zel_net_dns_system.h"

namespace zel::test {

struct system_dns_answers {
    struct answer {
        std::string name;
        uint64_t context = 0;
        bool has_records = false;
        std::vector<std::string> addresses;  // dotted IPv4 or the eight groups as "a:b:c:d:e:f:g:h" in hex
        std::vector<int64_t> expires;
    };
    std::vector<answer> got;

    zel::network::system::dns::completion<zel::network::dns::a::record> a() {
        return [this](zel::auto_ptr<zel::network::dns::request> r,
                      zel::auto_ptr<zel::array<zel::network::dns::a::record>> records) {
            answer x{std::string(r->name.data(), static_cast<std::size_t>(r->name.size())),
                     r->context,
                     static_cast<bool>(records),
                     {},
                     {}};
            if (records) {
                for (const auto& rec : *records) {
                    x.addresses.push_back(
                        std::to_string(rec.address >> 24) + "." + std::to_string((rec.address >> 16) & 255) + "." +
                        std::to_string((rec.address >> 8) & 255) + "." + std::to_string(rec.address & 255));
                    x.expires.push_back(rec.expires);
                }
            }
            got.push_back(std::move(x));
        };
    }
    zel::network::system::dns::completion<zel::network::dns::aaaa::record> aaaa() {
        return [this](zel::auto_ptr<zel::network::dns::request> r,
                      zel::auto_ptr<zel::array<zel::network::dns::aaaa::record>> records) {
            answer x{std::string(r->name.data(), static_cast<std::size_t>(r->name.size())),
                     r->context,
                     static_cast<bool>(records),
                     {},
                     {}};
            if (records) {
                for (const auto& rec : *records) {
                    char text[48];
                    std::snprintf(text, sizeof text, "%x:%x:%x:%x:%x:%x:%x:%x", rec.address[0], rec.address[1],
                                  rec.address[2], rec.address[3], rec.address[4], rec.address[5], rec.address[6],
                                  rec.address[7]);
                    x.addresses.push_back(text);
                    x.expires.push_back(rec.expires);
                }
            }
            got.push_back(std::move(x));
        };
    }

    static zel::auto_ptr<zel::network::dns::request> request(const char* name, uint64_t context = 0) {
        zel::auto_ptr<zel::network::dns::request> r(new zel::network::dns::request());
        r->name = zel::stable_array<char>::unpooled(name);
        r->context = context;
        return r;
    }
};

}  // namespace zel::test
