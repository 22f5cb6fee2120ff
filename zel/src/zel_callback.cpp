#include "zel_callback.h"

#include "zel_exception.h"

namespace zel::callback_detail {

void throw_empty_callback(const location& where) { throw_general_exception("Empty callback invoked", where); }

}  // namespace zel::callback_detail
