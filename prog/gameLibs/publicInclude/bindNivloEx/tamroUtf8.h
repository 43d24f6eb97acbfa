// The native module "utf8": a class over an immutable, validated copy of a text whose operations count,
// search, cut, translate and case-convert by code point. Results of the converting calls live in the
// object until its next such call.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <string>
#include <string_view>

class SqModules;

namespace utf8
{
// Decodes one code point and advances the cursor; the lead byte alone gives the length, continuation
// bytes are not examined, and a byte that leads nothing stands for itself.
unsigned next(const char *&cursor);
} // namespace utf8

namespace bindnivlo
{
class Utf8
{
public:
  Utf8() = default;
  // Keeps the longest valid UTF-8 prefix of text (up to its first zero byte).
  explicit Utf8(const char *text);

  const char *str() const { return text.c_str(); }
  int charCount() const;
  // The code-point index of the first occurrence of sub at or after code point start that ends on a
  // code-point boundary; -1 when there is none, sub is empty or start is negative.
  int indexof(std::string_view sub, int start) const;
  // Code points [from, to); negative bounds count from the end, and without `to` the cut runs to the end.
  const char *slice(int from, bool hasTo, int to);
  const char *toLower();
  const char *toUpper();
  // Each code point found in `from` becomes the one at the same position of `to` (the first occurrence
  // decides; one past the end of `to` stays). Both are read up to their first invalid sequence.
  const char *strtr(const char *from, const char *to);

private:
  const char *convertCase(bool lower);

  std::string text;
  std::string result;
};

bool register_utf8(SqModules *modules);
// The process-wide case maps (built on first use): the number of keys of each, for the tests.
size_t utf8_case_map_size(bool upperToLower);
uint32_t utf8_case_map_get(bool upperToLower, uint32_t cp);
} // namespace bindnivlo
