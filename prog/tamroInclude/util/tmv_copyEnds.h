// Short byte runs copied with fixed-size moves instead of a call of memcpy.
#pragma once
#include <stddef.h>
#include <string.h>

// The first and the last sizeof(W) bytes of n (sizeof(W) <= n <= 2 * sizeof(W)), which overlap when n is
// less than twice the word.
template <typename W>
inline void tmv_copy_ends(char *d, const char *s, size_t n)
{
  W a, b;
  memcpy(&a, s, sizeof(W));
  memcpy(&b, s + n - sizeof(W), sizeof(W));
  memcpy(d, &a, sizeof(W));
  memcpy(d + n - sizeof(W), &b, sizeof(W));
}
