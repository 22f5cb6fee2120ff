#pragma once
// The catalogue of the 22 named prime curves (the 15 of SEC 2 and the seven r1 curves of RFC 5639): their
// constants, object identifiers and TLS NamedCurve codes in one read-only table, and the builders of field
// and group objects from them.

#include <cstdint>

#include "zel_array.h"
#include "zel_auto_ptr.h"
#include "zel_math_unbounded_unsigned_integer.h"
#include "zel_public_key_cryptography_ecc_field.h"
#include "zel_public_key_cryptography_ecc_group.h"

namespace zel::public_key_cryptography::ecc {

// 0: explicit parameters; 1-22: the catalogue curves; any other value names no curve.
using curve_id = uint32_t;

struct named_curve {
    curve_id id;
    const char* name;
    array_const_ref<uint32_t> oid;
    // TLS NamedCurve code, 0 when TLS has none for the curve.
    uint16_t tls_code;
    // p, a, b and the generator's x and y in p_words words each, most significant first; n in n_words.
    int32_t p_words;
    int32_t p_bits;
    const uint32_t* p;
    const uint32_t* a;
    const uint32_t* b;
    const uint32_t* x;
    const uint32_t* y;
    int32_t n_words;
    const uint32_t* n;
    int32_t cofactor;
};

// The curve of an identifier, null outside 1-22.
const named_curve* find_named_curve(curve_id id) noexcept;
array_const_ref<named_curve> named_curves() noexcept;

// TLS NamedCurve codes 15-25 map to 5-15, 26 to 19, 27 to 21 and 28 to 22; any other code to 0.
curve_id curve_from_tls_code(uint32_t code) noexcept;
// The reverse; 0 for a curve without a TLS code.
uint32_t tls_code_of(curve_id id) noexcept;

enum class curve_constant { p, a, b, x, y, n };

// out := the constant of the curve in exactly its word count; id must name a catalogue curve.
void load_constant(math::unbounded_unsigned_integer& out, curve_id id, curve_constant which);
// Replace the object in the pointer by a new group for p, a, b (or a field for n) of the curve; on an
// exception the pointer keeps its object.
void make_group(auto_ptr<group_implementation>& group, curve_id id);
void make_order_field(auto_ptr<hidden::field::implementation>& field, curve_id id);
// When the modulus equals one of the three primes two curves share (secp112r1/r2, secp128r1/r2,
// secp160k1/r2), puts a field for it into the pointer and returns true; otherwise false, pointer untouched.
bool match_shared_prime_field(auto_ptr<hidden::field::implementation>& field,
                              const math::unbounded_unsigned_integer& modulus);

}  // namespace zel::public_key_cryptography::ecc
