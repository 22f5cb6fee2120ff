#pragma once
// The TLS client options that the socket hub's TLS connections start with, built from the hub's TLS option
// record.

#include "zel_protocol_tls_client2.h"
#include "zel_tls_options.h"

namespace zel::network::low_latency::tls {

// The versions and moduli in force (not their defaults); the enabled suites and curves that the tables know,
// in the record's order; tolerance of a missing close_notify set; no server names (the caller adds them).
// RC4 suites are never offered: an enabled one is dropped with a Warning. With no curve left the ECDHE
// suites are removed, and with no ECDHE suite left the curve list is emptied.
zel::protocol::tls::client2::options make_client_options(const zel::protocol::tls::options& record);

}  // namespace zel::network::low_latency::tls
