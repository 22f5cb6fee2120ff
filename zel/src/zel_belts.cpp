#include "zel_belts.h"

#include <cstdio>
#include <exception>

namespace zel::belts::hidden {

namespace {

const char* message_of(consumer_operation operation) noexcept {
    switch (operation) {
        case consumer_operation::next:
            return "error in consumer on_next";
        case consumer_operation::complete:
            return "error in consumer on_complete";
        case consumer_operation::error:
            return "error in consumer on_error";
    }
    return "error in consumer";
}

// The one place where a consumer's exception becomes a log entry: level Error, domain
// GENERAL, the delivering location, the message, and for a zel::exception the detail
// "exception" with its description.
void write_entry(const char* message, const location& where, const char* detail) noexcept {
    string at = where.to_string();
    if (detail != nullptr) {
        std::fprintf(stderr, "Error GENERAL %s [%s] exception=%s\n", message, at.c_str(), detail);
    } else {
        std::fprintf(stderr, "Error GENERAL %s [%s]\n", message, at.c_str());
    }
}

}  // namespace

void report_consumer_exception(consumer_operation operation, const location& where) noexcept {
    try {
        try {
            throw;
        } catch (const zel::exception& e) {
            const string description = e.describe();
            write_entry(message_of(operation), where, description.c_str());
        } catch (...) {
            write_entry(message_of(operation), where, nullptr);
        }
    } catch (...) {
        // Writing the entry failed (out of memory): the exception is still contained.
    }
}

}  // namespace zel::belts::hidden
