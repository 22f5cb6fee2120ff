#include "zel_msg_queue.h"

#include "zel_exception.h"

namespace zel::hidden {

void throw_message_queue_too_large() { zel::throw_general_exception("Message queue too large"); }

}  // namespace zel::hidden
