/*
 * A new identifier starts as 16 random bytes, over which the time, version and variant are then
 * written. Both text functions place digits through the same offset and dash tables, so what one
 * writes the other can read.
 */
#include "uuidv7.h"
#include <chrono>
#include <random>
#include <util/tmv_hexDigit.h>

namespace
{
// Text position of the first digit of each byte.
constexpr unsigned char kUuidHexOffsets[16] = {0, 2, 4, 6, 9, 11, 14, 16, 19, 21, 24, 26, 28, 30, 32, 34};
constexpr int UUID_TEXT_LEN = 36;
constexpr int DASH_POS[4] = {8, 13, 18, 23};
} // namespace

void uuidv7(unsigned char *out)
{
  std::random_device rd;
  for (int i = 0; i < 16; i++)
    out[i] = (unsigned char)(rd() & 0xFF);

  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch());
  unsigned long long ms = (unsigned long long)(ns.count() / 1000000);
  // The highest byte goes first (shifts 40, 32, down to 0), so comparing identifiers byte by byte
  // orders them by millisecond.
  for (int i = 0; i < 6; i++)
    out[i] = (unsigned char)(ms >> (8 * (5 - i)));

  // The masks keep the random low bits: 0xAB in byte 6 becomes 0x7B.
  out[6] = (out[6] & 0x0F) | 0x70;
  out[8] = (out[8] & 0x3F) | 0x80;
}

int uuidv7_snprintf(const unsigned char *uuid, char *buf, int buf_size)
{
  if (buf_size < UUID_TEXT_LEN + 1)
    return 0;
  static const char digits[] = "0123456789abcdef";
  for (int pos : DASH_POS)
    buf[pos] = '-';
  for (int i = 0; i < 16; i++)
  {
    buf[kUuidHexOffsets[i]] = digits[uuid[i] >> 4];
    buf[kUuidHexOffsets[i] + 1] = digits[uuid[i] & 15];
  }
  buf[UUID_TEXT_LEN] = '\0';
  return UUID_TEXT_LEN;
}

bool uuid7_from_string(const char *text, int len, unsigned char *out)
{
  if (len != UUID_TEXT_LEN)
    return false;
  // Dashes are checked before the digits, so a misplaced one leaves out untouched.
  for (int pos : DASH_POS)
    if (text[pos] != '-')
      return false;
  for (int i = 0; i < 16; i++)
  {
    int hi = tmv_hex_digit_value(text[kUuidHexOffsets[i]]);
    int lo = tmv_hex_digit_value(text[kUuidHexOffsets[i] + 1]);
    if (hi < 0 || lo < 0)
      return false;
    out[i] = (unsigned char)(hi * 16 + lo);
  }
  return true;
}
