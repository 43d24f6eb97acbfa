// The serialized forms the writer must produce, shared by the serializer's tests and the fuzz target's
// seeds: a script expression and its bytes in hex.
#pragma once

struct SerializedCase
{
  const char *value;
  const char *hex;
};

inline const SerializedCase SERIALIZED_CASES[] = {
  {"null", "EA 01 FA"},
  {"true", "EA 11 FA"},
  {"false", "EA 10 FA"},
  {"-1", "EA 20 FA"},
  {"0", "EA 21 FA"},
  {"2", "EA 23 FA"},
  {"3", "EA 24 03 FA"},
  {"-128", "EA 24 80 FA"},
  {"128", "EA 25 80 00 FA"},
  {"-129", "EA 25 7F FF FA"},
  {"40000", "EA 26 40 9C 00 00 FA"},
  {"0x80000000", "EA 27 00 00 00 80 00 00 00 00 FA"},
  {"-1.0", "EA 30 FA"},
  {"-0.5", "EA 31 FA"},
  {"0.0", "EA 32 FA"},
  {"0.5", "EA 33 FA"},
  {"1.0", "EA 34 FA"},
  {"2.0", "EA 35 FA"},
  {"0.25", "EA 36 00 00 80 3E FA"},
  {"casti2f(0x00363E00)", "EA 36 00 3E 36 00 FA"}, // a denormal is not zero
  {"\"\"", "EA 40 FA"},
  {"[\"a\", \"a\", \"\"]", "EA 51 03 41 01 61 44 00 40 FA"},
  {"{x = 1}", "EA 61 01 41 01 78 22 FA"},
  {"[]", "EA 50 FA"},
  {"{}", "EA 60 FA"},
  {"[[1, [true]], {}]", "EA 51 02 51 02 22 51 01 11 60 FA"},
  {"[P(1, 2), P(3, 4)]", "EA 51 02 7F 01 50 51 02 22 23 70 00 51 02 24 03 24 04 FA"},
};
