// Byte case tables and the case-insensitive comparisons built on them. Only ASCII letters change case;
// UTF-8 text passes through unchanged.
#pragma once

extern "C"
{
  // Upper- and lower-case form of every byte value, valid from the start (no call is needed before use);
  // dd_init_local_conv() fills them again from the C library.
  extern unsigned char uptab[256];
  extern unsigned char lwtab[256];

  void dd_init_local_conv();

  int dd_charupr(int c);
  int dd_charlwr(int c);
  char *dd_strupr(char *s);
  char *dd_strlwr(char *s);

  // Differences are taken between upper-case forms, so '_' sorts after the letters.
  int dd_stricmp(const char *a, const char *b);
  int dd_strnicmp(const char *a, const char *b, int n);
  int dd_memicmp(const void *a, const void *b, int n);
  // First place within text_len bytes of text where the len bytes of pat match without regard to case.
  const char *dd_stristr(const char *text, int text_len, const char *pat, int len);
}
