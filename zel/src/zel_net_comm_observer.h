#pragma once
// Communicator observers: how a protocol component that shares the socket hub learns that the network
// changed or the interface constraint was replaced. Runs on the hub's thread.

#include "zel_message.h"
#include "zel_net_communicator2.h"

namespace zel::network {

// How a protocol component that shares the hub learns that the network changed: it registers with the hub
// and lends it holders that the hub posts; the owner fills them with its own handlers.
class comm_observer {
public:
    enum which { network_change, interface_change, communication };

    explicit comm_observer(communicator2& hub);
    comm_observer(const comm_observer&) = delete;
    comm_observer& operator=(const comm_observer&) = delete;
    // Leaves the hub's list, then cancels what its holders have queued.
    ~comm_observer();

    message::source& message_source() noexcept { return comm_->message_source(); }
    communicator2& comm() noexcept { return *comm_; }
    message::holder network_change_holder;
    message::holder interface_change_holder;
    // The owner's notification that network communication became desired or undesired.
    message::holder communication_holder;

    // Posts the chosen holder of every observer, in list order.
    static void notify_all(const array<comm_observer*>& list, which holder);

private:
    communicator2* comm_;
};

}  // namespace zel::network
