#include "zel_variant.h"

namespace zel::variant_detail {

void throw_wrong_alternative(const location& where) {
    throw_general_exception("Variant does not hold the requested alternative", where);
}

}  // namespace zel::variant_detail
