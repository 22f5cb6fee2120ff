#pragma once
// Test support: a locale whose decimal separator is a comma, to show that number text does not
// follow the process locale.

namespace zel::test {

// The name of such a locale for setlocale, or null when none can be had. Tries installed
// locales first, then compiles de_DE.UTF-8 with localedef into a temporary folder (once per
// process) and points LOCPATH there. Leaves the process locale at "C".
const char* decimal_comma_locale();

}  // namespace zel::test
