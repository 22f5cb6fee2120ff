#include "Posix/zel_net_low_latency_socket_platform_entry.h"

namespace zel::network::low_latency::platform {

socket_group_manager::socket_entry::~socket_entry() {
    on_flags_changed = shared_ptr<flags_changed_callback>();
    errors.clear();
    qos.reset();
    remote.reset();
    socket.reset();
}

}  // namespace zel::network::low_latency::platform
