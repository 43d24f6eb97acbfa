// Runs a test in a locale with a decimal comma, the way a host that takes the user's locale does:
// LC_ALL=de_DE.UTF-8 in the environment, then setlocale(LC_ALL, ""). Both come back at the end of the scope.
#pragma once
#include <gtest/gtest.h>
#include <string>

namespace testlocale
{
// The locale the tests switch to; CI generates it (locale-gen) before it runs them.
inline constexpr const char DECIMAL_COMMA_LOCALE[] = "de_DE.UTF-8";

class DecimalCommaLocale
{
public:
  DecimalCommaLocale();
  ~DecimalCommaLocale();
  DecimalCommaLocale(const DecimalCommaLocale &) = delete;
  DecimalCommaLocale &operator=(const DecimalCommaLocale &) = delete;

  // The process runs in the locale and the C library writes 0.5 there as "0,5".
  bool active() const { return on; }

private:
  std::string savedLocale, savedEnv;
  bool hadEnv = false, on = false;
};

// Whether a missing locale fails the test rather than skipping it: on CI (CI set), which installs it.
bool locale_required();
} // namespace testlocale

// In a test body: skips the test where the locale is not installed, fails it on CI.
#define TMV_REQUIRE_DECIMAL_COMMA(scope)                                                                           \
  do                                                                                                               \
  {                                                                                                                \
    if (!(scope).active())                                                                                         \
    {                                                                                                              \
      if (testlocale::locale_required())                                                                           \
        FAIL() << testlocale::DECIMAL_COMMA_LOCALE << " is not installed (locale-gen)";                            \
      GTEST_SKIP() << testlocale::DECIMAL_COMMA_LOCALE << " is not installed";                                     \
    }                                                                                                              \
  } while (0)
