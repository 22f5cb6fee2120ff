#pragma once
// The bridge between Qt's strings and the library's: UTF-8 and UTF-16 conversions both ways, and the
// last step of the GUI's translation call, which puts arguments into a translated text.
//
// A translated text is data, never a printf format: its placeholders ("%s" and the other printf
// conversions) are replaced textually by the arguments, so a translation holding "%n" or "%x" cannot
// read or write memory. All functions are reentrant.

#include <QString>
#include <QStringList>

#include "zel_array.h"

namespace zel::qt {

// The UTF-8 bytes of the text.
string to_utf8_string(const QString& text);
// The UTF-16 units of the text.
wstring to_wstring(const QString& text);
// Invalid UTF-8 becomes U+FFFD.
QString from_utf8(array_const_ref<char> text);
QString from_wstring(array_const_ref<char16_t> text);

// The number of placeholders of a translated text: the matches of "[%]\w", a percent sign followed
// by a word character.
int32_t count_placeholders(const QString& text);

// Puts the first `count` arguments into the text's printf-style placeholders, in order:
// - count 0: the text unchanged;
// - count 1 to 4: each placeholder (a '%' followed by a word character: optional width, precision
//   and length modifier, then a letter, as in "%s", "%d", "%5s", "%lld") is replaced by the next
//   argument as it is, while arguments remain; "%%" stands for '%'; a '%' that starts no placeholder,
//   and placeholders beyond the arguments, stay as written;
// - any other count: a Warning "Unsupported argument count" is logged and the text comes back
//   unchanged.
QString substitute_arguments(int32_t count, const QString& text, const QStringList& arguments);

// What the translation call answers once the translation services were asked for `key`: the key
// itself when there is no translation (null `translation`); the translation (UTF-8) when no arguments
// are given; the key when the translation has more placeholders than there are arguments; otherwise
// the translation with its placeholders replaced (surplus arguments are ignored).
QString apply_translation(const QString& key, const string* translation, const QStringList& arguments);

}  // namespace zel::qt
