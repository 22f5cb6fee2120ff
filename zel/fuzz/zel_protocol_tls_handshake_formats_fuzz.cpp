// Handshake message bodies from a peer: every reader must stay inside its view, and whatever a hello or
// extension reader accepts must write back to a form that reads back and writes the same bytes again. The first
// input byte picks the reader (low bits), the transport (bit 4) and the version below TLS 1.2 (bit 5).
#include <cstdint>
#include <cstdlib>

#include "zel_protocol_tls_handshake_formats.h"

namespace tls = zel::protocol::tls;

namespace {

template <class Record>
void round_trip(const Record& first, Record blank) {
    zel::byte_array once;
    first.write(once);
    if (!blank.read(once)) std::abort();
    zel::byte_array twice;
    blank.write(twice);
    if (twice != once) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t selector = data[0];
    const int32_t datagram = (selector & 0x10) != 0 ? 1 : 0;
    const tls::protocol_version version = (selector & 0x20) != 0 ? tls::tls_1_1 : tls::tls_1_2;
    const tls::byte_view in(data + 1, static_cast<int32_t>(size - 1));
    tls::byte_view rest;
    switch (selector & 0x0F) {
        case 0: {
            tls::client_hello hello, blank;
            hello.datagram = blank.datagram = datagram;
            if (hello.read(in)) round_trip(hello, blank);
            break;
        }
        case 1: {
            tls::server_hello hello, blank;
            hello.datagram = blank.datagram = datagram;
            if (hello.read(in)) round_trip(hello, blank);
            break;
        }
        case 2: {
            tls::hello_extensions extensions;
            if (extensions.read(in)) round_trip(extensions, tls::hello_extensions());
            break;
        }
        case 3: {
            tls::hello_verify_request request;
            request.read(in);
            break;
        }
        case 4: {
            tls::server_dh_params params;
            if (params.read(in, rest) && params.signed_params.size() + rest.size() != in.size()) std::abort();
            break;
        }
        case 5: {
            tls::server_ecdh_params params;
            if (params.read(in, rest) && params.signed_params.size() + rest.size() != in.size()) std::abort();
            break;
        }
        case 6: {
            tls::digitally_signed element;
            element.version = version;
            element.read(in, rest);
            break;
        }
        case 7: {
            tls::certificate_request request;
            request.version = version;
            if (request.read(in)) {
                tls::certificate_request blank;
                blank.version = version;
                round_trip(request, blank);
            }
            break;
        }
        case 8: {
            tls::certificate_verify verify;
            verify.element.version = version;
            verify.read(in);
            break;
        }
        case 9: {
            zel::array<zel::byte_array> certificates;
            tls::read_certificate_list(in, certificates, rest);
            break;
        }
        case 10: {
            zel::byte_array value;
            tls::read_optional_opaque8(in, value, rest);
            tls::read_optional_opaque16(in, value, rest);
            break;
        }
        case 11: {
            tls::byte_view body;
            tls::read_handshake_message(in, in.empty() ? 0 : in[0], body);
            break;
        }
        default:
            break;
    }
    return 0;
}
