#include "zel_net_sip_layer_message_domains.h"

#include "zel_format.h"

namespace zel::network::sip {

namespace {

template <size_t N>
array_const_ref<char> text_of(int32_t code, const char* const (&texts)[N]) noexcept {
    if (code < 0 || code >= static_cast<int32_t>(N)) return "!!!";
    return texts[code];
}

constexpr const char* error_texts[] = {
    "General",
    "Protocol Violation",
    "Transport Dead Channel",
    "Transport Disconnected",
    "Transport Failback Attempt",
    "Transaction Timed Out",
    "Redirection Failure",
};

constexpr const char* incident_texts[] = {"Unspecified", "Message"};

}  // namespace

namespace error {

array_const_ref<char> _domain::name() const noexcept { return "SIP"; }

void _domain::message(string& out, int32_t code) const { out.append(text_of(code, error_texts)); }

const error_domain& domain() noexcept {
    static const _domain instance;
    return instance;
}

}  // namespace error

namespace incident {

array_const_ref<char> _domain::name() const noexcept { return "SIP"; }

void _domain::describe(string& out, int32_t code) const {
    format::format(out, "%{}: %{}", name(), text_of(code, incident_texts));
}

const zel::incident::domain* domain() noexcept {
    static const _domain instance;
    return &instance;
}

bool code_of(const zel::incident::entry& e, int32_t& code) noexcept {
    if (e.domain != domain()) return false;
    code = e.code;
    return true;
}

}  // namespace incident

}  // namespace zel::network::sip
