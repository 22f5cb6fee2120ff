#include "zel_belts.h"

#include <exception>

#include "zel_incident.h"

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

}  // namespace

// One Error entry in the general domain at the delivering location; a zel::exception adds
// the detail "exception" with its description.
void report_consumer_exception(consumer_operation operation, const location& where) noexcept {
    try {
        incident::custom statement = incident::error(where);
        if (!statement) return;
        statement.append_message_formatted("%{}", array_const_ref<char>(message_of(operation)));
        try {
            throw;
        } catch (const zel::exception& e) {
            statement.set_detail_formatted("exception", "%{}", e.describe());
        } catch (...) {
        }
    } catch (...) {
        // Building the entry failed (out of memory): the consumer's exception stays contained.
    }
}

}  // namespace zel::belts::hidden
