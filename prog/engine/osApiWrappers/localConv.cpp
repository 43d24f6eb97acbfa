// Byte case tables and case-insensitive comparisons.
#include <osApiWrappers/tmv_localConv.h>
#include <ctype.h>

namespace
{
// The "C" classification: only the ASCII letters change case.
constexpr unsigned char ascii_upper(int c) { return (unsigned char)(c >= 'a' && c <= 'z' ? c - 32 : c); }
constexpr unsigned char ascii_lower(int c) { return (unsigned char)(c >= 'A' && c <= 'Z' ? c + 32 : c); }
} // namespace

// Built by the compiler, so the comparisons are right before anything has run (static constructors included).
#define CASE_ROW4(f, c) f(c), f(c + 1), f(c + 2), f(c + 3)
#define CASE_ROW16(f, c) CASE_ROW4(f, c), CASE_ROW4(f, c + 4), CASE_ROW4(f, c + 8), CASE_ROW4(f, c + 12)
#define CASE_ROW64(f, c) CASE_ROW16(f, c), CASE_ROW16(f, c + 16), CASE_ROW16(f, c + 32), CASE_ROW16(f, c + 48)
// Entry c of the table holds f(c): index 97 comes from the row at 64, plus 32, plus 0, plus 1.
#define CASE_TABLE(f) {CASE_ROW64(f, 0), CASE_ROW64(f, 64), CASE_ROW64(f, 128), CASE_ROW64(f, 192)}
// Not const, because dd_init_local_conv() writes to both tables.
constinit unsigned char uptab[256] = CASE_TABLE(ascii_upper);
constinit unsigned char lwtab[256] = CASE_TABLE(ascii_lower);
#undef CASE_TABLE
#undef CASE_ROW64
#undef CASE_ROW16
#undef CASE_ROW4

// Refills the tables from the C library (the same values under the "C" classification in force at start-up).
void dd_init_local_conv()
{
  uptab[0] = lwtab[0] = 0;
  for (int c = 1; c < 128; c++)
  {
    uptab[c] = (unsigned char)toupper(c);
    lwtab[c] = (unsigned char)tolower(c);
  }
  // Bytes from 128 up map to themselves, so UTF-8 sequences pass through unchanged and are
  // compared exactly.
  for (int c = 128; c < 256; c++)
    uptab[c] = lwtab[c] = (unsigned char)c;
}

// The mask keeps the index inside the table even for a negative char: -1 reads entry 255.
int dd_charupr(int c) { return uptab[c & 0xFF]; }
int dd_charlwr(int c) { return lwtab[c & 0xFF]; }

static char *convert_in_place(char *s, const unsigned char *tab)
{
  // Bytes are read as unsigned, since a negative char would index before the table. A null string
  // is returned as it is.
  if (s)
    for (unsigned char *p = (unsigned char *)s; *p; p++)
      *p = tab[*p];
  return s;
}

char *dd_strupr(char *s) { return convert_in_place(s, uptab); }
char *dd_strlwr(char *s) { return convert_in_place(s, lwtab); }

// Neither string may be null. The sign gives the order of the upper-case forms, so '_' (95) sorts
// after 'z', which counts as 'Z' (90).
int dd_stricmp(const char *a, const char *b)
{
  const unsigned char *pa = (const unsigned char *)a, *pb = (const unsigned char *)b;
  for (;; pa++, pb++)
  {
    int d = uptab[*pa] - uptab[*pb];
    // A shorter string sorts first: "ab" against "abc" ends with 0 - 67 = -67.
    if (d || !*pa || !*pb)
      return d;
  }
}

// Compares at most n characters; n of zero or less gives 0, meaning equal.
int dd_strnicmp(const char *a, const char *b, int n)
{
  const unsigned char *pa = (const unsigned char *)a, *pb = (const unsigned char *)b;
  for (; n > 0; n--, pa++, pb++)
  {
    int d = uptab[*pa] - uptab[*pb];
    if (d || !*pa || !*pb)
      return d;
  }
  return 0;
}

// Zero bytes do not end the comparison, so both blocks must hold n readable bytes.
int dd_memicmp(const void *a, const void *b, int n)
{
  const unsigned char *pa = (const unsigned char *)a, *pb = (const unsigned char *)b;
  for (int i = 0; i < n; i++)
    if (int d = uptab[pa[i]] - uptab[pb[i]])
      return d;
  return 0;
}

const char *dd_stristr(const char *text, int text_len, const char *pat, int len)
{
  if (len <= 0)
    return text;
  // The last start tried is text_len - len: 5 characters and a pattern of 3 give starts 0 to 2. A
  // pattern longer than the text is never compared.
  for (int i = 0; i + len <= text_len; i++)
    if (dd_memicmp(text + i, pat, len) == 0)
      return text + i;
  return nullptr;
}
