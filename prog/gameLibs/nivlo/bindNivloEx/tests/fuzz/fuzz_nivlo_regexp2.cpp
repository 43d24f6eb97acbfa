// The regexp2 class under libFuzzer: pattern, template and subject are the input's first three
// zero-terminated pieces, run through match, fullmatch, replace and multiExtract. A whole-text match must
// also be a match, and multiExtract must end: matches never overlap and an empty one is followed by a
// non-empty one or by the end, so it yields at most two strings per byte of the subject, plus one.
#include <bindNivloEx/tamroRegExp.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <vector>

namespace
{
[[noreturn]] void fail(const char *what)
{
  fprintf(stderr, "%s\n", what);
  abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  std::vector<std::string> pieces(3);
  size_t at = 0;
  for (std::string &piece : pieces)
  {
    while (at < size && data[at] != 0)
      piece += char(data[at++]);
    at++;
  }
  const std::string &pattern = pieces[0], &templ = pieces[1], &subject = pieces[2];
  bindnivlo::RegExp re(pattern.c_str());
  if (pattern != re.pattern())
    fail("pattern() differs from the constructor's text");
  const bool matched = re.match(subject.c_str());
  if (re.fullMatch(subject.c_str()) && !matched)
    fail("a whole-text match that is no match");
  const std::string replaced = re.replace(templ.c_str(), subject.c_str());
  if (!matched && replaced != subject)
    fail("replace changed a text without a match");
  size_t results = 0;
  const size_t bound = 2 * subject.size() + 1;
  re.multiExtract(templ.c_str(), subject.c_str(), [&](const char *) {
    if (++results > bound)
      fail("multiExtract does not end");
  });
  if (matched != (results > 0))
    fail("multiExtract disagrees with match");
  bindnivlo::RegExp copy(re);
  if (copy.match(subject.c_str()) != matched)
    fail("a copy matches differently");
  return 0;
}
