#pragma once
// The XML writer: a zel::xml::tree as text, compact (no white space at all) or indented, each
// with or without self-closing empty elements. It writes no XML declaration, comment or
// namespace declaration of its own and writes names exactly as stored.
//
// Escaping (attribute values and data; names never): & ' " < > become &amp; &apos; &quot; &lt;
// &gt;, control bytes other than white space (00-08, 0E-1F, 7F) become &#N; (decimal), every
// other byte is copied. In attribute values tab, LF and CR become &#9; &#10; &#13; as well:
// conforming readers turn them into spaces when they stand raw in a value. Data that is exactly
// one complete CDATA section ("<![CDATA[", content without "]]>", "]]>") is written as it is;
// any other data is escaped, so stored text cannot inject markup.
//
// The indented layout puts each element on its own line, `level` spaces in, attributes on the
// same line while level plus, per attribute, name length + value length + 2 stays below 61 and
// otherwise one per line (the children then move two steps in); a leaf element keeps its data
// on its line; empty trees write nothing at any depth.

#include <cstdint>

#include "zel_array.h"
#include "zel_xml_tree.h"

namespace zel::xml {

// The text itself when nothing in it needs escaping as data, otherwise its escaped form built in
// the scratch string (which is cleared first).
array_const_ref<char> escape(string& scratch, array_const_ref<char> text);
// A new string holding the escaped text.
string escaped(array_const_ref<char> text);

namespace writer {

// Appends the tree; the scratch string is reused for every escaped text.
void write_compact(string& out, const tree& element, string& scratch, bool self_close);
void write_indented(string& out, const tree& element, string& scratch, int32_t step, int32_t level, bool self_close);

}  // namespace writer

// The tree as an argument of the "%{}" text formatter: the placeholder's spec names the layout
// (tree::format_named), so "%{}" gives the compact text and "%{pretty}" the indented one.
string& append_formatted(string& out, const tree& element, array_const_ref<char> spec);

}  // namespace zel::xml
