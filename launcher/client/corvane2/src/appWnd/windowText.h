// Text between the launcher (UTF-8) and the HTML engine (UTF-16). Every character survives, those outside the
// Basic Multilingual Plane as surrogate pairs; bytes that are no UTF-8, and lone surrogates, become U+FFFD.
#pragma once
#include <zovix2/zv_types.h>
#include <stddef.h>

void window_utf8_to_utf16(const char *text, zv::string16 &out);
void window_utf16_to_utf8(const char16_t *text, size_t length, zv::string &out);
inline zv::string window_utf8(const zv::string16 &text)
{
  zv::string out;
  window_utf16_to_utf8(text.data(), text.size(), out);
  return out;
}
inline zv::string16 window_utf16(const zv::string &text)
{
  zv::string16 out;
  window_utf8_to_utf16(text.c_str(), out);
  return out;
}
