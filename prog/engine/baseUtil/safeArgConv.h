// Parsing of one standard printf conversion for the typed formatter.
#pragma once
#include <stdint.h>

namespace safearg
{
enum class LenMod : uint8_t
{
  NONE,
  HH,
  H,
  L,
  LL,
  J,
  Z,
  T
};

enum class ConvClass : uint8_t
{
  INT,
  FLOAT,
  STR,
  PTR,
  MARKER, // "%" and " ": always printed as the marker
};

// The conversion text from '%' to its conversion character (at most 31 characters).
struct Conversion
{
  char text[32];
  int len = 0;
  char conv = 0;
  int stars = 0; // number of '*' in the text, at most 2
  LenMod lenMod = LenMod::NONE;
  ConvClass cls = ConvClass::MARKER;
  // True when the text is a well-formed conversion whose flags, width, precision and length modifier
  // may be handed to the C formatter together with a value of the C type that the text names.
  bool valid = false;
};

// Looks for the conversion character among the (at most 30) characters after the '%' at `p`; returns the
// length of the conversion text, or 0 when there is none (the '%' is then dropped).
int find_conversion_end(const char *p);

// Fills `c` from the `len` characters at `p`.
void parse_conversion(Conversion &c, const char *p, int len);
} // namespace safearg
