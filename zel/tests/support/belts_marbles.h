#pragma once
// Test support for belts: a recorder that writes what one subscription receives as marble
// text, and a driver that feeds producers from a marble script.
//
// Marble text: events separated by single spaces; a value as its text ("1", "T"/"F" for
// bools, a string as itself, "[1,2]" for arrays of int), "|" for the completion, "#msg"
// for an error whose exception message is msg.
// Scripts: tokens separated by spaces, each naming an input by letter ('a' is input 0)
// followed by a value, "|" (complete) or "#msg" (fail with a zel::runtime_exception).

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "zel_array.h"
#include "zel_belts.h"
#include "zel_belts_producers.h"
#include "zel_exception.h"
#include "zel_exception_ptr.h"
#include "zel_optional.h"

namespace zel::test {

// The message of the exception e refers to ("?" when it is not an exception type we know).
std::string error_text(const zel::exception_ptr& e);
// A pointer to a zel::runtime_exception with the message.
zel::exception_ptr make_error(const std::string& message);

inline std::string marble_text(int v) { return std::to_string(v); }
inline std::string marble_text(bool v) { return v ? "T" : "F"; }
inline std::string marble_text(const zel::string& v) {
    return std::string(v.data(), static_cast<std::size_t>(v.size()));
}
inline std::string marble_text(const std::string& v) { return v; }
template <typename T>
std::string marble_text(const zel::array<T>& v) {
    std::string out = "[";
    for (int32_t i = 0; i < v.size(); ++i) {
        if (i != 0) out.push_back(',');
        out.append(marble_text(v[i]));
    }
    out.push_back(']');
    return out;
}
template <typename T>
std::string marble_text(const zel::optional<T>& v) {
    return v ? marble_text(*v) : std::string("-");
}

// a followed by b (out of line: GCC 12 reports false overlaps in inlined string concatenation).
std::string cat(const std::string& a, const std::string& b);

// The incidents committed while an incident_capture lives (one at a time per process).
struct captured_incident {
    int32_t level = 0;
    std::string domain;
    std::string origin;
    std::string message;
    bool has_exception = false;
    std::string exception;  // the "exception" detail
};
class incident_capture {
public:
    incident_capture();
    ~incident_capture();
    incident_capture(const incident_capture&) = delete;
    incident_capture& operator=(const incident_capture&) = delete;
    // The incidents so far, in commit order; the list starts over.
    std::vector<captured_incident> take();

private:
    struct sink;
    std::unique_ptr<sink> sink_;
};

// Joins events with single spaces.
std::string join(const std::vector<std::string>& events);

// Records one subscription. The handle is kept in `handle`; release() drops it.
template <typename T>
class recorder {
public:
    template <typename B>
    recorder& subscribe(const B& b) {
        handle = b.subscribe([this](const T& v) { events.push_back(marble_text(v)); },
                             [this](zel::exception_ptr e) { events.push_back(cat("#", error_text(e))); },
                             [this] { events.push_back("|"); });
        return *this;
    }
    void release() { handle.reset(); }
    std::string text() const { return join(events); }

    std::vector<std::string> events;
    zel::handle2 handle;
};

// Feeds a marble script into producers of int: input 'a' is inputs[0], 'b' inputs[1]...
// A value token is an int. "U" (without a letter) releases the recorder's handle.
template <typename P, typename Rec = recorder<int>>
void feed(const std::vector<P*>& inputs, const std::string& script, Rec* rec = nullptr) {
    std::size_t pos = 0;
    while (pos < script.size()) {
        std::size_t end = script.find(' ', pos);
        if (end == std::string::npos) end = script.size();
        const std::string token = script.substr(pos, end - pos);
        pos = end + 1;
        if (token.empty()) continue;
        if (token == "U") {
            if (rec != nullptr) rec->release();
            continue;
        }
        P& p = *inputs.at(static_cast<std::size_t>(token[0] - 'a'));
        const std::string rest = token.substr(1);
        if (rest == "|") {
            p.complete();
        } else if (!rest.empty() && rest[0] == '#') {
            p.fail(make_error(rest.substr(1)));
        } else {
            p.push_next(std::stoi(rest));
        }
    }
}

// Subscription counts of a watched belt.
struct subscription_counts {
    int subscribed = 0;  // subscribe calls so far
    int active = 0;      // subscriptions whose handle has not been released yet
};

// A belt that subscribes b and counts its subscriptions in counts.
template <typename T>
zel::belts::belt<T> watch(zel::belts::belt<T> b, std::shared_ptr<subscription_counts> counts) {
    class watched final : public zel::belts::belt_base<T> {
    public:
        watched(zel::belts::belt<T> inner, std::shared_ptr<subscription_counts> counts)
            : inner_(std::move(inner)), counts_(std::move(counts)) {}
        zel::handle2 subscribe(zel::belts::consumer<T> c) override {
            ++counts_->subscribed;
            ++counts_->active;
            zel::handle2 h = inner_.subscribe(std::move(c));
            return zel::handle2::from_callback([h = std::move(h), counts = counts_]() mutable noexcept {
                --counts->active;
                h.reset();
            });
        }

    private:
        zel::belts::belt<T> inner_;
        std::shared_ptr<subscription_counts> counts_;
    };
    return zel::belts::belt<T>(zel::make_shared<watched>(std::move(b), std::move(counts)));
}

}  // namespace zel::test
