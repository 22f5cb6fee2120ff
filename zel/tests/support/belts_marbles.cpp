#include "belts_marbles.h"

#include <exception>

namespace zel::test {

std::string error_text(const zel::exception_ptr& e) {
    try {
        e.rethrow();
    } catch (const zel::general_exception& x) {
        return std::string(x.message().data(), static_cast<std::size_t>(x.message().size()));
    } catch (const std::exception& x) {
        return x.what();
    } catch (...) {
    }
    return "?";
}

zel::exception_ptr make_error(const std::string& message) {
    return zel::exception_ptr::make(zel::runtime_exception(zel::array_const_ref<char>(message)));
}

std::string cat(const std::string& a, const std::string& b) {
    std::string out = a;
    out.append(b);
    return out;
}

std::string join(const std::vector<std::string>& events) {
    std::string out;
    for (std::size_t i = 0; i < events.size(); ++i) {
        if (i != 0) out += ' ';
        out += events[i];
    }
    return out;
}

}  // namespace zel::test
