// Text helpers of the engine: UTF-8 and UTF-16 conversion, repair of invalid UTF-8, HTML escaping.
#pragma once
#include <string>
#include <string_view>

namespace htmlengine
{
// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string utf16_to_utf8(std::u16string_view text);
// UTF-8 to UTF-16; invalid sequences become U+FFFD.
std::u16string utf8_to_utf16(std::string_view text);
// A null-terminated UTF-16 text to UTF-8 (null gives "").
std::string utf16z_to_utf8(const char16_t *text);
// The bytes with every invalid UTF-8 sequence and every NUL replaced by U+FFFD.
std::string utf8_repair(std::string_view bytes);
// The most bytes of `s`, at most `limit` (below its size), that end before the start of a UTF-8 sequence: 0
// when there are none.
size_t utf8_prefix(std::string_view s, size_t limit);
// Text made safe for HTML content (`&`, `<`, `>`) or, with `attribute`, for a double-quoted attribute value.
void html_escape_append(std::string &out, std::string_view text, bool attribute);
// ASCII lower case.
std::string ascii_lower(std::string_view text);
bool ascii_iequals(std::string_view a, std::string_view b);
} // namespace htmlengine
