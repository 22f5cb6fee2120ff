#pragma once
// Test support for the time facilities: the message a call raises, and broken-down parts from
// their numbers.

#include <cstdint>
#include <functional>
#include <string>

#include "zel_exception.h"
#include "zel_time_common.h"

namespace zel::test::time {

// The message of the general exception `f` raises, or "<none>".
inline std::string raised(const std::function<void()>& f) {
    try {
        f();
    } catch (const zel::general_exception& e) {
        return std::string(e.message().data(), static_cast<size_t>(e.message().size()));
    }
    return "<none>";
}

inline zel::time::parts make(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
    zel::time::parts p;
    p.year = static_cast<uint16_t>(y);
    p.month = static_cast<uint16_t>(mo);
    p.day = static_cast<uint16_t>(d);
    p.hour = static_cast<uint16_t>(h);
    p.minute = static_cast<uint16_t>(mi);
    p.second = static_cast<uint16_t>(s);
    p.millisecond = static_cast<uint16_t>(ms);
    return p;
}

}  // namespace zel::test::time
