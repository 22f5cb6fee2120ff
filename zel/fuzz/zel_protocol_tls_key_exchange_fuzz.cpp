// Feeds a server's key-exchange values to the client's DHE and ECDHE exchanges and a peer's ECDSA signature to
// its verification, and a client's values to the server's exchanges. The first byte picks the case; then
// 16-bit length-prefixed vectors follow. A client exchange either refuses with handshake_failure and writes
// nothing, or answers with a value of the right form; a server exchange never refuses.
#include <cstddef>
#include <cstdint>

#include "zel_protocol_tls_public_key_cryptography.h"
#include "zel_public_key_cryptography_ecc.h"
#include "zel_public_key_cryptography_ecc_domain.h"

namespace tls = zel::protocol::tls;
namespace pkc = zel::public_key_cryptography;
using view = zel::array_const_ref<unsigned char>;

namespace {

// The next vector of the input; an empty view when the input ends early.
view next(const uint8_t*& data, size_t& size) {
    if (size < 2) {
        size = 0;
        return {};
    }
    size_t n = static_cast<size_t>(data[0]) << 8 | data[1];
    data += 2;
    size -= 2;
    if (n > size) n = size;
    const view v(data, static_cast<int32_t>(n));
    data += n;
    size -= n;
    return v;
}

bool above_one_below(view y, view p) {
    auto trim = [](view v) {
        int32_t i = 0;
        while (i < v.size() && v[i] == 0) ++i;
        return view(v.data() + i, v.size() - i);
    };
    y = trim(y);
    p = trim(p);
    if (y.empty() || (y.size() == 1 && y[0] == 1) || y.size() > p.size()) return false;
    if (y.size() < p.size()) return true;
    for (int32_t i = 0; i < y.size(); ++i)
        if (y[i] != p[i]) return y[i] < p[i];
    return false;
}

const pkc::ecc::key& server_ec_key() {
    static const pkc::ecc::key k = [] {
        pkc::ecc::key made;
        made.curve = 13;
        zel::auto_ptr<pkc::ecc::domain> d = pkc::ecc::create_domain(made);
        int32_t result = 1;
        pkc::ecc::generate_key_pair(result, made.private_key, made.public_key, d.get());
        if (result != 0) __builtin_trap();
        return made;
    }();
    return k;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t which = data[0];
    ++data;
    --size;
    tls::security_parameters parameters;
    parameters.prf = 2;
    const tls::alert refused = tls::alert::fatal(tls::alert_description::handshake_failure);
    switch (which % 4) {
        case 0: {
            const view p = next(data, size), g = next(data, size), ys = next(data, size);
            if (p.size() > 512) return 0;  // 4096 bits: the exponentiation dominates beyond
            zel::byte_array yc;
            const tls::alert a = tls::client_dhe_exchange(parameters, tls::dh_parameters{p, g, ys}, 0, yc);
            if (a.is_none() ? !above_one_below(yc.view(), p) : (a != refused || !yc.empty())) __builtin_trap();
            break;
        }
        case 1: {
            const view curve = next(data, size), point = next(data, size);
            pkc::ecc::parameters c;
            c.curve = curve.empty() ? 0 : curve[0];
            zel::byte_array client_point;
            const tls::alert a = tls::client_ecdhe_exchange(parameters, c, point, client_point);
            if (a.is_none() ? client_point.size() < 3 || client_point[0] != 0x04
                            : (a != refused || !client_point.empty()))
                __builtin_trap();
            break;
        }
        case 2: {
            tls::peer_public_key key;
            pkc::x509::certificate certificate;
            certificate.tbs_certificate.subject_public_key_info = server_ec_key().subject_public_key_info();
            if (!key.extract_peer_key(certificate)) __builtin_trap();
            const view digest = next(data, size), signature = next(data, size);
            for (uint8_t hash = 0; hash <= 7; ++hash) key.verify_digest({hash, 3}, digest, signature);
            break;
        }
        default: {
            const view point = next(data, size);
            if (!tls::server_ecdhe_exchange(parameters, point, server_ec_key()).is_none()) __builtin_trap();
            break;
        }
    }
    return 0;
}
