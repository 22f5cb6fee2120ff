#include "zel_result.h"

namespace zel::result_detail {

void throw_empty_result(array_const_ref<char> message, const location& where) {
    throw_exception(result_exception(message), where);
}

}  // namespace zel::result_detail
