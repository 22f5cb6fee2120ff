// The TLS client's own part of the data path: the end of the server's records without close_notify, which
// the client may be told to tolerate. The rest is the shared connection core's.

#include "zel_incident.h"
#include "zel_protocol_tls_client2_impl.h"

namespace zel::protocol::tls {

void client2::impl::missing_close_notify() {
    if (auto s = incident::warning(location::current())) {
        s.append_message("zel::protocol::tls::client2::record_application_incoming");
        s.append_message("\nIncoming stream finished without close notify alert.");
        s.set_detail("Tolerate Missing Close Notify Alert", tolerate_missing_close_notify ? "Yes" : "No");
    }
    if (tolerate_missing_close_notify) {
        received_alert = {alert_level::warning, alert_description::close_notify};
    } else {
        connection_core::missing_close_notify();
    }
}

}  // namespace zel::protocol::tls
