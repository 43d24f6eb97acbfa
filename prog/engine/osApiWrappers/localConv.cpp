// Byte case tables and case-insensitive comparisons.
#include <osApiWrappers/tmv_localConv.h>
#include <ctype.h>

unsigned char uptab[256];
unsigned char lwtab[256];

void dd_init_local_conv()
{
  uptab[0] = lwtab[0] = 0;
  for (int c = 1; c < 128; c++)
  {
    uptab[c] = (unsigned char)toupper(c);
    lwtab[c] = (unsigned char)tolower(c);
  }
  for (int c = 128; c < 256; c++)
    uptab[c] = lwtab[c] = (unsigned char)c;
}

int dd_charupr(int c) { return uptab[c & 0xFF]; }
int dd_charlwr(int c) { return lwtab[c & 0xFF]; }

static char *convert_in_place(char *s, const unsigned char *tab)
{
  if (s)
    for (unsigned char *p = (unsigned char *)s; *p; p++)
      *p = tab[*p];
  return s;
}

char *dd_strupr(char *s) { return convert_in_place(s, uptab); }
char *dd_strlwr(char *s) { return convert_in_place(s, lwtab); }

int dd_stricmp(const char *a, const char *b)
{
  const unsigned char *pa = (const unsigned char *)a, *pb = (const unsigned char *)b;
  for (;; pa++, pb++)
  {
    int d = uptab[*pa] - uptab[*pb];
    if (d || !*pa || !*pb)
      return d;
  }
}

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
  for (int i = 0; i + len <= text_len; i++)
    if (dd_memicmp(text + i, pat, len) == 0)
      return text + i;
  return nullptr;
}
