#pragma once

#include <QString>

// URL encoding of query names and values. A string-class extension written as a namespace of
// free functions; the receiver of the instance method is the first argument. Thread-safe.
namespace NSTolvaneURLEncoding {

// `string` URL-encoded, walking its UTF-16 units:
//  - "A"-"Z", "a"-"z", "0"-"9", "-", ".", "_" and "*" are copied; a space becomes "+";
//  - a line feed becomes "%0d%0a";
//  - any other character up to U+00FF becomes "%" and two lower-case hex digits ("~" -> "%7e",
//    U+00E9 -> "%e9");
//  - a character above U+00FF becomes the lower-case percent escapes of its UTF-8 bytes
//    (U+4E2D -> "%e4%b8%ad"); a surrogate pair, in either order, is one code point;
//  - a surrogate without its partner is dropped.
// When nothing needed a change the receiver itself is answered (shared data, no copy).
QString URLEncode(const QString &string);

// True for the characters passed through (the space included, which becomes "+").
bool doNotNeedEncode(char16_t character);

// Always a null string; kept for the callers that expect it.
QString URLEncodeChar(char32_t character);

} // namespace NSTolvaneURLEncoding
