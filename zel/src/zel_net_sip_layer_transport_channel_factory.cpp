// The channel classes the transports make by default: UDP channels for "udp", otherwise stream channels over
// the hub's connection when the settings ask for it, else over a high-level stream socket.

#include "zel_net_sip_layer_transport_channel.h"
#include "zel_net_sip_layer_transport_channel_stream.h"
#include "zel_net_sip_layer_transport_channel_udp.h"

namespace zel::network::sip::layer {

void install_default_channel_classes() {
    transport2::set_default_channel_factory(
        [](transport2& t, auto_ptr<destination_record> record, const transport2::channel_request& request) {
            if (request.cls == transport2::channel_class::udp) {
                return auto_ptr<transport2::channel>(
                    new udp_channel2(t, t.communicator(), std::move(record), request.local_address, false));
            }
            // Stream channels over the stream socket use the connection-based channel until the stream
            // socket class lands.
            return auto_ptr<transport2::channel>(new stream_channel1(t, t.communicator(), std::move(record),
                                                                     request.kind, request.local_address, false));
        });
}

}  // namespace zel::network::sip::layer
