// Conversion between the program's code page 936 (GBK) byte strings and the
// UTF-8 / UTF-16 of the operating system side.
#pragma once
#include <string>
#include <string_view>

namespace tamsel {

// Each returns false, leaving out untouched, when the input cannot be
// represented in the target encoding (or is malformed).
bool Cp936ToUtf8(std::string_view in, std::string& out);
bool Utf8ToCp936(std::string_view in, std::string& out);
bool Utf16ToCp936(std::u16string_view in, std::string& out);
bool Cp936ToUtf16(std::string_view in, std::u16string& out);

// Lenient forms for text meant only for display: unconvertible input is
// replaced by '?'.
std::string Cp936ToUtf8Lossy(std::string_view in);
std::string Utf8ToCp936Lossy(std::string_view in);

// The language of the program's texts, as a gettext language name.
inline constexpr const char* kProgramLanguage = "zh_CN";

// GBK lead byte: the first byte of a double-byte character.
inline bool IsLeadByte936(unsigned char c) { return c >= 0x81 && c <= 0xFE; }

}  // namespace tamsel
