#include "zel_net_comm_observer.h"

namespace zel::network {

comm_observer::comm_observer(communicator2& hub) : comm_(&hub) {
    static_cast<message::source&>(network_change_holder) = hub.message_source();
    static_cast<message::source&>(interface_change_holder) = hub.message_source();
    static_cast<message::source&>(communication_holder) = hub.message_source();
    hub.observers_.push_back(this);
}

comm_observer::~comm_observer() {
    array<comm_observer*>& list = comm_->observers_;
    for (int32_t i = 0; i < list.size(); ++i) {
        if (list[i] == this) {
            list.erase(i, 1);
            break;
        }
    }
    network_change_holder.reset();
    interface_change_holder.reset();
    communication_holder.reset();
}

void comm_observer::notify_all(const array<comm_observer*>& list, which holder) {
    for (comm_observer* o : list) {
        switch (holder) {
            case network_change:
                o->network_change_holder.post();
                break;
            case interface_change:
                o->interface_change_holder.post();
                break;
            case communication:
                o->communication_holder.post();
                break;
        }
    }
}

}  // namespace zel::network
