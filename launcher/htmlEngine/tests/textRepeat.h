// Test support: the repeated text that long inputs are made of.
#pragma once
#include <string>

// `s` written `n` times.
inline std::string text_repeat(const std::string &s, int n)
{
  std::string out;
  for (int i = 0; i < n; i++)
    out += s;
  return out;
}
