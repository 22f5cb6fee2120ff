// Program counters through glibc: backtrace(3) walks the stack, dladdr(3) names the module
// and the nearest exported symbol, the C++ ABI demangles it.
#include "zel_backtrace_platform.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>

#include <cstdlib>
#include <cstring>

namespace zel::backtrace_platform {

namespace {
constexpr int32_t max_frames = 64;
}

int32_t capture(uint64_t* slots, int32_t count, int32_t skip) noexcept {
    void* addresses[max_frames];
    // One more for this function itself.
    int32_t wanted = count + skip + 1;
    if (wanted > max_frames) wanted = max_frames;
    const int32_t got = ::backtrace(addresses, wanted);
    int32_t written = 0;
    for (int32_t i = skip + 1; i < got && written < count; ++i) {
        slots[written++] = reinterpret_cast<uint64_t>(addresses[i]);
    }
    return written;
}

bool describe(uint64_t pc, backtrace::frame_info& info) {
    Dl_info found{};
    if (::dladdr(reinterpret_cast<void*>(pc), &found) == 0 || found.dli_fname == nullptr) return false;
    const uint64_t base = reinterpret_cast<uint64_t>(found.dli_fbase);
    info.module = string(found.dli_fname);
    info.base = base;
    info.position = pc - base;
    info.symbol = string();
    if (found.dli_sname != nullptr) {
        int status = 0;
        char* readable = abi::__cxa_demangle(found.dli_sname, nullptr, nullptr, &status);
        if (status == 0 && readable != nullptr) {
            info.symbol = string(readable);
        } else {
            info.symbol = string(found.dli_sname);
        }
        std::free(readable);
    }
    return true;
}

}  // namespace zel::backtrace_platform
