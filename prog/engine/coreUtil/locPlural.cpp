// Plural rules: a number to the index of its plural form. % keeps the sign of n, so negative numbers take the
// last form of the three-form rules.
#include <util/tmv_localization.h>
#include <string.h>

static bool in_range(int v, int lo, int hi) { return v >= lo && v <= hi; }

int indo_europian_plural(int n) { return n == 1 ? 0 : 1; }

// The last digit picks the form unless the last two fall in the teens: 1 and 21 give 0, 22 gives
// 1, 5 gives 2, but 11, 12 and 111 give 2.
int slavic_plural(int n)
{
  if (n % 10 == 1)
    return n % 100 == 11 ? 2 : 0;
  if (!in_range(n % 10, 2, 4))
    return 2;
  return in_range(n % 100, 10, 19) ? 2 : 1;
}

// Only 1 itself takes form 0, so 21 gives 2 where slavic_plural gives 0.
int polish_plural(int n)
{
  if (n == 1)
    return 0;
  return in_range(n % 10, 2, 4) && !in_range(n % 100, 10, 19) ? 1 : 2;
}

int czech_plural(int n) { return n == 1 ? 0 : in_range(n, 2, 4) ? 1 : 2; }

int romanian_plural(int n)
{
  if (n == 1)
    return 0;
  // Zero is named apart because 100 also leaves remainder 0 but takes form 2; 119 gives 1 and 120
  // gives 2.
  return n == 0 || in_range(n % 100, 1, 19) ? 1 : 2;
}

int arabic_plural(int n)
{
  if (in_range(n, 0, 2))
    return n;
  if (in_range(n % 100, 3, 10))
    return 3;
  // For positive n only remainders 0 to 2 are still at or below 10 here: 100 and 102 give 5, 111
  // gives 4.
  return n % 100 <= 10 ? 5 : 4;
}

int null_plural(int) { return -1; }

PluralFormFunction get_plural_form_function_for_lang(const char *lang)
{
  static const struct
  {
    const char *lang;
    PluralFormFunction fn;
  } rules[] = {{"English", indo_europian_plural}, {"French", indo_europian_plural}, {"Italian", indo_europian_plural},
    {"German", indo_europian_plural}, {"Spanish", indo_europian_plural}, {"Turkish", indo_europian_plural},
    {"Portuguese", indo_europian_plural}, {"Hungarian", indo_europian_plural}, {"Georgian", indo_europian_plural},
    {"Greek", indo_europian_plural}, {"Russian", slavic_plural}, {"Serbian", slavic_plural},
    {"Ukrainian", slavic_plural}, {"Belarusian", slavic_plural}, {"Croatian", slavic_plural},
    {"Polish", polish_plural}, {"Czech", czech_plural}, {"Romanian", romanian_plural}, {"Arabic", arabic_plural}};
  // The match is case-sensitive, so "russian" ends at null_plural, as do null and unlisted
  // languages.
  if (lang)
    for (const auto &r : rules)
      if (strcmp(r.lang, lang) == 0)
        return r.fn;
  return null_plural;
}
