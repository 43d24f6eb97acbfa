// printf-style text into std::string, for the module manager's messages. Texts that come from scripts or
// files (module names, paths, messages) are passed only as "%s" arguments, never as the format.
#pragma once
#include <stdarg.h>
#include <string>

namespace sqm
{
// The formatted text; "" when formatting fails.
std::string format_string(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// Appends the formatted text to str; str is left unchanged when formatting fails.
void append_format(std::string &str, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void append_vformat(std::string &str, const char *fmt, va_list args);
} // namespace sqm
