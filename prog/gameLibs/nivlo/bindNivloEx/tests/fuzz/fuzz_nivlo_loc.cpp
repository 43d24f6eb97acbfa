// tamro.localize's text work under libFuzzer: parameter substitution of the input (up to its first zero
// byte) with a fixed parameter table, and both break-insertion functions over the input's bytes. Every VM
// block the substitution took in the run's one VM must have gone back after it.
#include "fuzzVm.h"
#include <bindNivloEx/tamroLocalize.h>
#include <memory/tmv_memBase.h>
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

void slot(SQVM *v, const char *name)
{
  sq_pushstring(v, name, -1);
}

void push_params(SQVM *v)
{
  sq_newtable(v);
  slot(v, "n");
  sq_pushinteger(v, 3);
  sq_newslot(v, -3, SQFalse);
  slot(v, "name");
  sq_pushstring(v, "Ann {n}", -1);
  sq_newslot(v, -3, SQFalse);
  slot(v, "f");
  sq_pushfloat(v, 2.7f);
  sq_newslot(v, -3, SQFalse);
  slot(v, "");
  sq_pushbool(v, SQTrue);
  sq_newslot(v, -3, SQFalse);
  slot(v, "a/b}");
  sq_pushinteger(v, -1);
  sq_newslot(v, -3, SQFalse);
}

void breaks(char *(*process)(const char *, wchar_t), const std::string &text)
{
  char *out = process(text.c_str(), L'\t');
  if (!out)
  {
    if (!text.empty())
      fail("no result for a non-empty text");
    return;
  }
  if (strlen(out) > text.size() * 6)
    fail("result longer than its buffer");
  strmem->free(out);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size > 8192)
    return 0;
  const std::string text(reinterpret_cast<const char *>(data), strnlen(reinterpret_cast<const char *>(data), size));
  fuzzvm::run(fuzzvm::vm(), "the substitution", [&](SQVM *v) {
    sq_pushroottable(v);
    sq_pushstring(v, "key", -1);
    push_params(v);
    const SQInteger top = sq_gettop(v);
    if (bindnivlo::localize_with_params(v, int(top), text.c_str(), int(top)) != 1 || sq_gettype(v, -1) != OT_STRING)
      fail("substitution gave no string");
  });
  breaks(&bindnivlo::process_chinese_string, text);
  breaks(&bindnivlo::process_japanese_string, text);
  return 0;
}
