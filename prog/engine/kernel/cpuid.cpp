/*
 * Builds a short CPU description from the CPUID brand string and feature bits, which check_cpuid
 * stores in tsg_cpu_name.
 */
#include <perfMon/tmv_fpControl.h>
#include <cpuid.h>
#include <stdio.h>
#include <string.h>

char tsg_cpu_name[128] = "";

void format_cpu_name(char *out, int size, const char *brand, unsigned ecx)
{
  // Each later test overrides the earlier ones, so the last match decides the name.
  const char *simd = "SSE2";
  if (ecx & (1u << 9))
    simd = "SSE3";
  if (ecx & (1u << 19))
    simd = "SSE41";
  if (ecx & (1u << 20))
    simd = "SSE42";
  snprintf(out, size_t(size), "<%.64s> %s%s", brand, simd, (ecx & (1u << 23)) ? " popcnt" : "");
}

void check_cpuid()
{
  unsigned a, b, c, d, ecx = 0;
  if (__get_cpuid(0, &a, &b, &c, &d) && a >= 1)
  {
    __cpuid(1, a, b, c, d);
    ecx = c;
  }
  // Three leaves of 16 bytes each, plus a zero that ends the string.
  char brand[49] = {};
  unsigned max_ext = __get_cpuid_max(0x80000000u, nullptr);
  for (unsigned leaf = 0x80000002u, i = 0; leaf <= 0x80000004u; leaf++, i++)
  {
    if (max_ext < leaf)
      break;
    unsigned r[4];
    __cpuid(leaf, r[0], r[1], r[2], r[3]);
    memcpy(brand + i * 16, r, 16);
  }
  format_cpu_name(tsg_cpu_name, sizeof(tsg_cpu_name), brand, ecx);
}
