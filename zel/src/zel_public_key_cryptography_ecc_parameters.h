#pragma once
// The curve parameters of an elliptic-curve key (a named curve, explicit values or nothing) and their DER
// ECParameters form (SEC 1 C.2, RFC 5480).

#include <cstdint>

#include "zel_array.h"
#include "zel_byte_block.h"
#include "zel_public_key_cryptography_ecc_curves.h"

namespace zel::public_key_cryptography::ecc {

struct parameters {
    // 0: explicit parameters (or none); 1-22: a named curve.
    curve_id curve = 0;
    // Explicit values: p, a and b big-endian, G as a point octet string, n (a leading zero octet allowed).
    byte_block prime;
    byte_block coefficient_a;
    byte_block coefficient_b;
    byte_block base_point;
    byte_block order;
    int32_t cofactor = 0;

    // Named (curve set, the five values empty, cofactor 0) or explicit (curve 0, the five values present).
    bool has_valid_parameters() const noexcept;
    // Valid, and the same curve and byte-equal values (the cofactor is not compared).
    bool same_parameters(const parameters& other) const noexcept;
    void swap_parameters(parameters& other) noexcept;
    // Appends one ECParameters element: the named curve's OBJECT IDENTIFIER, the SpecifiedECDomain SEQUENCE
    // of explicit values, or NULL for anything else.
    void write_der(array<unsigned char>& out) const;
};

// The catalogue curve of an object identifier; false for any other identifier.
bool curve_from_oid(array_const_ref<uint32_t> arcs, curve_id& id);
// The object identifier of a catalogue curve; false, arcs untouched, for any other value.
bool curve_oid(curve_id id, array<uint32_t>& arcs);
inline bool curve_oid(const parameters& key, array<uint32_t>& arcs) { return curve_oid(key.curve, arcs); }

namespace oid {
inline constexpr uint32_t prime_field[] = {1, 2, 840, 10045, 1, 1};
inline constexpr uint32_t ec_public_key_type_restricted[] = {1, 2, 840, 10045, 2, 2};
inline constexpr uint32_t ec_public_key_type_supplemented[] = {1, 3, 132, 1, 0};
}  // namespace oid

}  // namespace zel::public_key_cryptography::ecc
