#pragma once
// The current-value belt of a stored setting: a subscriber receives the value read when the
// belt was built, inside subscribe, then the value read at each change notification of the
// setting, passed on only when it differs from the last value that subscriber received.
// The notifications come from the settings container's belt of changed names (one value
// per changed name); every subscription has its own chain and its own subscription to it.
// The belt completes when the name belt completes and fails with its error.

#include <cstdint>
#include <utility>

#include "zel_array.h"
#include "zel_belts.h"
#include "zel_belts_operators_creating.h"
#include "zel_belts_operators_filtering.h"
#include "zel_belts_operators_mathematical.h"
#include "zel_belts_operators_transforming.h"

namespace zel::belts {

// The boolean reading of a stored text: exactly "1", or "on" in any ASCII case.
inline bool setting_text_to_bool(array_const_ref<char> text) noexcept {
    if (text.size() == 1) return text[0] == '1';
    if (text.size() != 2) return false;
    return (text[0] == 'o' || text[0] == 'O') && (text[1] == 'n' || text[1] == 'N');
}

// read() gives the setting's current value; it is called now and at each notification
// that names the setting.
template <typename T>
belt<T> current_value_belt(const belt<string>& changed_names, array_const_ref<char> name, callback<T()> read) {
    throw_general_exception_if(read.empty(), "callback is null");
    belt<T> changes = changed_names.filter([name = string(name)](const string& changed) { return changed == name; })
                          .map([read](const string&) { return read(); });
    return concat(just(read()), changes).distinct_until_changed();
}

}  // namespace zel::belts
