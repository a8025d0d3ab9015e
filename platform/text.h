// Text helpers: the ANSI code page (Windows-1252) codec and the string
// routines of the run-time library that the framework uses.
//
// API texts are UTF-8 in std::string. AnsiString marks bytes in the ANSI code
// page, used only for file contents and wire texts that are single-byte.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

using AnsiString = std::string;

// UTF-8 to Windows-1252. Characters without a mapping, and malformed UTF-8
// sequences, become "?".
AnsiString Utf8ToAnsi(std::string_view utf8);
// Windows-1252 to UTF-8. The five bytes the code page leaves undefined
// (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to the control characters of the same
// value, so every byte round-trips.
std::string AnsiToUtf8(std::string_view ansi);

// Appends the UTF-8 form of one code point.
void AppendUtf8(std::string& out, char32_t cp);
// Decodes UTF-8 into code points; a malformed sequence gives U+FFFD.
std::u32string Utf8ToUtf32(std::string_view utf8);
std::string Utf32ToUtf8(std::u32string_view text);
// UTF-8 text to UTF-16 code units and back (malformed input gives U+FFFD).
std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);
// Number of code points (malformed bytes count one each).
size_t Utf8Length(std::string_view utf8);
// The first `count` code points.
std::string Utf8Left(std::string_view utf8, size_t count);

// Trim removes leading and trailing characters up to and including blank
// (code 32 and control characters), as the run-time library's Trim does.
std::string Trim(std::string_view s);
std::string TrimLeft(std::string_view s);
std::string TrimRight(std::string_view s);

// Case mapping of ASCII letters and the Latin-1 letters (á, Ñ ...).
std::string UpperCase(std::string_view s);
std::string LowerCase(std::string_view s);
// Comparison without regard to letter case (same letters as UpperCase).
bool SameText(std::string_view a, std::string_view b);
int CompareText(std::string_view a, std::string_view b);

bool StartsText(std::string_view prefix, std::string_view s);

// Replaces every occurrence of `from` by `to`; with `ignoreCase` the
// comparison uses SameText.
std::string StringReplace(std::string_view s, std::string_view from, std::string_view to,
                          bool ignoreCase = false);

// Splits on CR LF, LF or a lone CR, as a string list reads a text; a final
// line break does not make an empty last line.
std::vector<std::string> SplitLines(std::string_view text);
// Joins lines, each followed by CR LF (a string list's Text).
std::string JoinLines(const std::vector<std::string>& lines, std::string_view eol = "\r\n");

// Name and value of a "name=value" line; a line without "=" is all name.
std::string NameOfLine(std::string_view line);
std::string ValueOfLine(std::string_view line);
// The value of the first line whose name equals `name` (letter case ignored),
// as a string list's Values[] reads it; empty when there is none.
std::string ValueOf(const std::vector<std::string>& lines, std::string_view name);

// Hexadecimal text, upper-case digits, two a byte, high nibble first. The
// connection-string decryption and the system-information records and caches
// share this pair.
std::string HexEncode(std::string_view bytes);
// Hexadecimal text (UTF-8; digits in either case, first one the high nibble)
// to bytes: one byte for each pair of characters, a trailing odd character
// ignored, a pair that is not two hexadecimal digits giving the byte 0.
// Characters count as the server's wide text counts them (UTF-16 code
// units), so a non-ASCII character never shifts the pairs after it.
AnsiString HexDecode(std::string_view text);

}  // namespace kv
