// The regular-expression engine under libFuzzer. The input is a pattern, a zero byte and a text. The pattern
// is compiled; a failure must carry one of the compiler's messages. Otherwise the text is matched, searched
// and captured: every span must lie inside the text. Every VM block an input took in the run's one VM must
// have gone back after it.
#include "fuzzVm.h"
#include <sqstdlib/sqstdrex.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>

namespace
{
[[noreturn]] void fail(const char *what)
{
  fprintf(stderr, "%s\n", what);
  abort();
}

const char *const MESSAGES[] = {"letter expected", "expected paren", "unexpected character",
  "pattern exceeds maximum allowed nesting depth", "pattern too complex", "number expected",
  "overflow in numeric constant", "quantifier value too large", "invalid quantifier range: min > max",
  ", or } expected", "lazy quantifiers are not supported", "backreferences are not supported",
  "letter expected for argument of escape sequence", "balanced chars expected", "open/close char can't be the same",
  "empty class", "unterminated character class", "unfinished range", "cannot use character classes in ranges",
  "invalid range", "out of memory"};

bool known_message(const char *m)
{
  for (const char *k : MESSAGES)
    if (m && !strcmp(m, k))
      return true;
  return false;
}

void check_spans(SQRex *exp, const char *b, const char *e)
{
  for (SQInteger g = 0; g < sqstd_rex_getsubexpcount(exp); g++)
  {
    SQRexMatch m{};
    if (!sqstd_rex_getsubexp(exp, g, &m))
      fail("group inside the count not readable");
    if (m.begin && (m.begin < b || m.len < 0 || m.begin + m.len > e))
      fail("group span outside the text");
  }
}

void run(SQVM *v, const std::string &pattern, const std::string &text)
{
  const char *error = nullptr;
  SQRex *exp = sqstd_rex_compile(sq_getallocctx(v), pattern.c_str(), &error);
  if (!exp)
  {
    if (!known_message(error))
      fail("compile failed without a known message");
    return;
  }
  const char *t = text.c_str();
  const char *end = t + strlen(t);
  if (sqstd_rex_match(exp, t))
    check_spans(exp, t, end);
  for (size_t start = 0; start <= size_t(end - t); start += 1 + size_t(end - t) / 3)
  {
    const char *b = nullptr, *e = nullptr;
    if (sqstd_rex_searchrange(exp, t + start, end, &b, &e))
    {
      if (b < t + start || e < b || e > end)
        fail("match outside the range");
      check_spans(exp, t + start, end);
    }
  }
  sqstd_rex_free(exp);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  const std::string input(reinterpret_cast<const char *>(data), size);
  const size_t cut = input.find('\0');
  const std::string pattern = input.substr(0, cut);
  const std::string text = cut == std::string::npos ? std::string() : input.substr(cut + 1, 600);
  fuzzvm::run(fuzzvm::vm(), "the expression", [&](SQVM *v) { run(v, pattern, text); });
  return 0;
}
