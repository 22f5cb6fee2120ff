#include "zel_msg_queue.h"

#include <stdexcept>

namespace zel::hidden {

void throw_message_queue_too_large() { throw std::length_error("Message queue too large"); }

}  // namespace zel::hidden
