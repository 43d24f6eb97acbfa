// The utf8 module's object under libFuzzer: the constructor over the input's first zero-terminated piece,
// then every operation with arguments cut from the rest (the next pieces as substring, `from` and `to`, the
// last eight bytes as two slice bounds). Every text the object hands out must be valid UTF-8 and must stay
// within the object's text where it is a part of it.
#include <bindNivloEx/tamroUtf8.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <vector>

namespace
{
[[noreturn]] void fail(const char *what)
{
  fprintf(stderr, "%s\n", what);
  abort();
}

bool valid_utf8(const std::string &s)
{
  bindnivlo::Utf8 copy(s.c_str());
  return strlen(copy.str()) == s.size();
}

void check_valid(const char *text, const char *what)
{
  if (!valid_utf8(text))
    fail(what);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  std::vector<std::string> pieces(4);
  size_t at = 0;
  for (std::string &piece : pieces)
  {
    while (at < size && data[at] != 0)
      piece += char(data[at++]);
    at++;
  }
  int32_t bounds[2] = {0, 0};
  if (size >= sizeof(bounds))
    memcpy(bounds, data + size - sizeof(bounds), sizeof(bounds));

  bindnivlo::Utf8 u(pieces[0].c_str());
  const std::string text = u.str();
  if (text.size() > pieces[0].size() || pieces[0].compare(0, text.size(), text) != 0)
    fail("the kept text is not a prefix of the input");
  check_valid(text.c_str(), "invalid text kept");
  const int count = u.charCount();
  if (std::string(u.slice(0, false, 0)) != text)
    fail("slice(0) is not the text");
  const std::string cut = u.slice(bounds[0], true, bounds[1]);
  if (text.find(cut) == std::string::npos)
    fail("a slice outside the text");
  check_valid(cut.c_str(), "invalid slice");
  check_valid(u.slice(bounds[0], false, 0), "invalid open slice");
  const int found = u.indexof(pieces[1], bounds[0]);
  if (found >= count || (found >= 0 && found < bounds[0]))
    fail("indexof out of range");
  if (found >= 0 && std::string(u.slice(found, false, 0)).compare(0, pieces[1].size(), pieces[1]) != 0)
    fail("indexof points at something else");
  check_valid(u.toLower(), "invalid toLower");
  check_valid(u.toUpper(), "invalid toUpper");
  check_valid(u.strtr(pieces[2].c_str(), pieces[3].c_str()), "invalid strtr");
  bindnivlo::Utf8 copy(u);
  if (std::string(copy.str()) != text)
    fail("a copy differs");
  return 0;
}
