#include "zel_net_low_latency_communicator.h"

namespace zel::network::low_latency {

int32_t type_of_service_in(const array<communicator_options::type_of_service_entry>& map,
                           int32_t traffic_class) noexcept {
    int32_t low = 0, high = map.size();
    while (low < high) {
        const int32_t mid = low + (high - low) / 2;
        if (map[mid].traffic_class < traffic_class)
            low = mid + 1;
        else
            high = mid;
    }
    return low < map.size() && map[low].traffic_class == traffic_class ? map[low].type_of_service : 0;
}

communicator::~communicator() = default;

void communicator::set_options(const communicator_options& options) {
    communicator_options copy = options;
    std::swap(*settings_.lock(), copy);
}

communicator_options communicator::options() { return *settings_.lock(); }

int32_t communicator::type_of_service(int32_t traffic_class) {
    return type_of_service_in(settings_.lock()->type_of_service_map, traffic_class);
}

shared_ptr<sniffer> communicator::get_sniffer() { return *sniffer_.lock(); }

void communicator::install_sniffer(shared_ptr<sniffer> s) {
    shared_ptr<sniffer> old;
    {
        auto held = sniffer_.lock();
        old = std::move(*held);
        *held = std::move(s);
    }
}

}  // namespace zel::network::low_latency
