#include "Qt/zel_qt_str_utils.h"

#include <QByteArray>
#include <QRegularExpression>

#include "zel_incident.h"

namespace zel::qt {

namespace {

bool is_ascii_letter(char16_t c) noexcept { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }
bool is_digit(char16_t c) noexcept { return c >= u'0' && c <= u'9'; }
bool is_length(char16_t c) noexcept {
    return c == u'h' || c == u'l' || c == u'L' || c == u'q' || c == u'j' || c == u'z' || c == u't';
}

bool is_word(char16_t c) noexcept { return is_ascii_letter(c) || is_digit(c) || c == u'_'; }

// The length of the placeholder that starts with the '%' at `at`, or 0 when none starts there. A
// placeholder is a printf conversion whose '%' is followed by a word character (as counted):
// optional width, precision and length modifier, then a letter.
qsizetype conversion_length(const QString& text, qsizetype at) {
    const qsizetype n = text.size();
    qsizetype i = at + 1;
    if (i == n || !is_word(text[i].unicode())) return 0;
    while (i < n && (is_digit(text[i].unicode()) || text[i] == u'*')) ++i;
    if (i < n && text[i] == u'.') {
        ++i;
        while (i < n && (is_digit(text[i].unicode()) || text[i] == u'*')) ++i;
    }
    while (i < n && is_length(text[i].unicode())) ++i;
    if (i < n && is_ascii_letter(text[i].unicode())) return i + 1 - at;
    return 0;
}

}  // namespace

string to_utf8_string(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    return string(bytes.constData(), static_cast<int32_t>(bytes.size()));
}

wstring to_wstring(const QString& text) {
    wstring out;
    if (text.isEmpty()) return out;
    out.append(reinterpret_cast<const char16_t*>(text.utf16()), static_cast<int32_t>(text.size()));
    return out;
}

QString from_utf8(array_const_ref<char> text) { return QString::fromUtf8(text.data(), text.size()); }

QString from_wstring(array_const_ref<char16_t> text) { return QString::fromUtf16(text.data(), text.size()); }

int32_t count_placeholders(const QString& text) {
    static const QRegularExpression placeholder(QStringLiteral("[%]\\w"));
    int32_t count = 0;
    for (auto it = placeholder.globalMatch(text); it.hasNext(); it.next()) ++count;
    return count;
}

QString substitute_arguments(int32_t count, const QString& text, const QStringList& arguments) {
    if (count == 0) return text;
    if (count < 0 || count > 4) {
        if (auto s = incident::warning(location::current())) s.append_message("Unsupported argument count");
        return text;
    }
    const qsizetype available = std::min<qsizetype>(count, arguments.size());
    QString out;
    out.reserve(text.size());
    qsizetype next = 0;
    qsizetype i = 0;
    while (i < text.size()) {
        if (text[i] != u'%') {
            out.append(text[i++]);
            continue;
        }
        if (i + 1 < text.size() && text[i + 1] == u'%') {
            out.append(u'%');
            i += 2;
            continue;
        }
        const qsizetype length = conversion_length(text, i);
        if (length == 0 || next == available) {
            const qsizetype literal = length == 0 ? 1 : length;
            out.append(QStringView(text).mid(i, literal));
            i += literal;
            continue;
        }
        out.append(arguments[next++]);
        i += length;
    }
    return out;
}

QString apply_translation(const QString& key, const string* translation, const QStringList& arguments) {
    if (translation == nullptr) return key;
    const QString text = from_utf8(translation->view());
    if (arguments.isEmpty()) return text;
    const int32_t placeholders = count_placeholders(text);
    if (arguments.size() < placeholders) return key;
    return substitute_arguments(placeholders, text, arguments);
}

}  // namespace zel::qt
