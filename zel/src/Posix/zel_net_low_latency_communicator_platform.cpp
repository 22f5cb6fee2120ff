#include "Posix/zel_net_low_latency_communicator_platform.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "Posix/zel_net_low_latency_socket_platform_group.h"

namespace zel::network::low_latency::platform {

namespace {

bool name_less(array_const_ref<char> a, array_const_ref<char> b) {
    const int32_t common = std::min(a.size(), b.size());
    const int c = common > 0 ? std::memcmp(a.data(), b.data(), static_cast<size_t>(common)) : 0;
    return c != 0 ? c < 0 : a.size() < b.size();
}

bool name_equal(array_const_ref<char> a, array_const_ref<char> b) {
    return a.size() == b.size() &&
           (a.size() == 0 || std::memcmp(a.data(), b.data(), static_cast<size_t>(a.size())) == 0);
}

}  // namespace

communicator::~communicator() {
    std::vector<std::pair<string, socket_group_manager>> gone;
    {
        std::lock_guard<std::mutex> g(groups_lock_);
        gone.swap(groups_);
    }
}

shared_ptr<socket_group_manager::shared> communicator::group(array_const_ref<char> name,
                                                             const array_const_ref<char>* keep) {
    std::vector<std::pair<string, socket_group_manager>> dropped;
    shared_ptr<socket_group_manager::shared> found;
    {
        std::lock_guard<std::mutex> g(groups_lock_);
        auto unused = [&](const std::pair<string, socket_group_manager>& e) {
            return !name_equal(e.first, name) && !(keep != nullptr && name_equal(e.first, *keep)) &&
                   e.second.group().use_count() <= 1;
        };
        auto kept = std::stable_partition(groups_.begin(), groups_.end(), [&](const auto& e) { return !unused(e); });
        std::move(kept, groups_.end(), std::back_inserter(dropped));
        groups_.erase(kept, groups_.end());
        // Stopping a group waits for its thread, still under the lock, so that no lookup sees it half gone.
        dropped.clear();

        auto at = std::lower_bound(groups_.begin(), groups_.end(), name,
                                   [](const auto& e, array_const_ref<char> n) { return name_less(e.first, n); });
        if (at == groups_.end() || !name_equal(at->first, name))
            at = groups_.insert(at, std::make_pair(string(name), socket_group_manager()));
        found = at->second.group();
    }
    return found;
}

stream_socket communicator::connect_stream(const optional<address>* local, const optional<address>* remote,
                                           const stream_socket_options& options, string&& group_name) {
    const auto g = group(group_name);
    return socket_group_manager::connect_stream(g, local, remote, options, settings_);
}

stream_socket::listener communicator::listen_stream(const optional<address>* local,
                                                    const stream_socket_options& options, string&& group_name) {
    const array_const_ref<char> unnamed, named = group_name;
    const auto accepted = group(named, &unnamed);
    const auto listening = group(unnamed, &named);
    return socket_group_manager::listen_stream(listening, local, options, settings_, accepted);
}

datagram_socket communicator::connect_datagram(const optional<address>* local, const optional<address>* remote,
                                               const datagram_socket_options& options, string&& group_name) {
    const auto g = group(group_name);
    return socket_group_manager::connect_datagram(g, local, remote, options, settings_);
}

datagram_socket communicator::listen_datagram(const optional<address>* local, const datagram_socket_options& options,
                                              string&& group_name) {
    const auto g = group(group_name);
    return socket_group_manager::listen_datagram(g, local, options, settings_);
}

void communicator::construct_object(background_object::holder& holder, string&& group_name) {
    socket_group_manager::shared::construct_object(group(group_name), holder);
}

}  // namespace zel::network::low_latency::platform
