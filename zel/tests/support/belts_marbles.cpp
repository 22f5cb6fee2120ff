#include "belts_marbles.h"

#include <exception>
#include <utility>

#include "zel_incident.h"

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

namespace {

std::vector<captured_incident>& captured() {
    static std::vector<captured_incident> all;
    return all;
}

std::string text_of(zel::array_const_ref<char> v) { return std::string(v.data(), static_cast<std::size_t>(v.size())); }

void capture_entry(const zel::incident::entry& e) noexcept {
    captured_incident c;
    c.level = e.level;
    c.domain = text_of(e.domain->name());
    c.origin = text_of(e.origin);
    c.message = text_of(e.message);
    if (const zel::stable_array_pair* detail = e.details.find("exception")) {
        c.has_exception = true;
        c.exception = text_of(detail->value.view());
    }
    captured().push_back(std::move(c));
}

}  // namespace

// A consumer whose filter wants every statement built; the commit hook records it.
struct incident_capture::sink final : zel::incident::consumer {
    sink()
        : consumer("belts test", zel::incident::filter_ptr(zel::make_shared<zel::incident::filter>(
                                     [](const zel::incident::filter_input&) { return zel::incident::want_entry; }))) {}
    void consume(const zel::shared_ptr<const zel::incident::entry>&) override {}
};

incident_capture::incident_capture() : sink_(std::make_unique<sink>()) {
    captured().clear();
    zel::incident::set_commit_hook(&capture_entry);
}

incident_capture::~incident_capture() { zel::incident::set_commit_hook(nullptr); }

std::vector<captured_incident> incident_capture::take() { return std::exchange(captured(), {}); }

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
