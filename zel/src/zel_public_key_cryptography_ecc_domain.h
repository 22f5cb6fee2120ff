#pragma once
// The domain parameters that ECDSA and ECDH compute with (curve group, base point, field of the order,
// cofactor), built afresh from a key's parameter description for each operation.

#include <cstdint>

#include "zel_auto_ptr.h"
#include "zel_public_key_cryptography_ecc_curves.h"
#include "zel_public_key_cryptography_ecc_field.h"
#include "zel_public_key_cryptography_ecc_group.h"
#include "zel_public_key_cryptography_ecc_parameters.h"

namespace zel::public_key_cryptography::ecc {

struct domain {
    auto_ptr<group_implementation> group;
    point base_point;
    // The integers modulo the order n.
    auto_ptr<hidden::field::implementation> order_field;
    uint32_t cofactor = 0;
    // The catalogue curve the parameters came from by name; 0 for explicit values.
    curve_id curve = 0;

    // The parameters of a catalogue curve (id 1-22).
    void assign(curve_id id);
};

// Null when the description is invalid, names no catalogue curve, or gives explicit values that fail: a or b
// not below p, a base point that does not decode, or values the arithmetic cannot take (an even p or n, p
// longer than 576 bits, n longer than p by more than one bit). Explicit values are otherwise not judged.
auto_ptr<domain> create_domain(const parameters& key);
void destroy_domain(auto_ptr<domain>& d) noexcept;

}  // namespace zel::public_key_cryptography::ecc
