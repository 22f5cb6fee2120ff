#pragma once
// JSON documents in BSON 1.1, the binary JSON form (little-endian
// numbers, length-prefixed documents). Dictionaries are written with their keys in sorted
// order, arrays with the keys "0", "1", ...; ints use int32 when they fit, int64 otherwise.
// Reading turns ObjectIds into 24 upper-case hexadecimal digits and UTC date-times into whole
// seconds (truncated toward zero); an element type other than double, string, document, array,
// ObjectId, boolean, date-time, null, int32 and int64 fails the read, and so does nesting
// deeper than zel::max_nesting_depth.

#include "zel_array.h"
#include "zel_json.h"

namespace zel::json {

// Appends the dictionary as one BSON document: true. A value of any other kind, or a dictionary
// with a key holding a NUL byte (which BSON cannot carry), appends nothing: false.
bool to_bson(byte_array& out, const object& value);

// Resets the value to an empty dictionary and reads one document from the front of the bytes
// into it. False when the bytes do not begin with a valid document; the value then holds what
// was read before the failure. Nothing is thrown for bad input.
bool from_bson(array_const_ref<unsigned char> bytes, object& value);

// Saves the dictionary's document atomically over the file at the native path (a temporary
// beside it, then renamed over it). A value of any other kind, or one to_bson refuses, is not
// written at all and the file stays as it was: false. Otherwise the result of the save.
bool write_bson_file(array_const_ref<char> native_path, const object& value);

// Reads the whole file and the document in it (as from_bson); false when the file cannot be read.
bool read_bson_file(array_const_ref<char> native_path, object& value);

}  // namespace zel::json
