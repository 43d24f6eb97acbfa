// sqstd_format under libFuzzer: the input is the format string, formatted against a fixed list of values of
// every type. It either gives a text or raises one of its messages. Every VM block an input took in the run's
// one VM must have gone back after it.
#include "fuzzVm.h"
#include <sqstdlib/sqstdstring.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace
{
[[noreturn]] void fail(const char *what)
{
  fprintf(stderr, "%s\n", what);
  abort();
}

void push_values(SQVM *v)
{
  sq_pushinteger(v, -1234567890123);
  sq_pushfloat(v, 3.14159f);
  sq_pushstring(v, "text\xff", -1);
  sq_pushbool(v, SQTrue);
  sq_pushnull(v);
  sq_newtable(v);
  sq_newarray(v, 2);
  sq_pushfloat(v, -3.4e38f);
  sq_pushinteger(v, 0);
  sq_pushstring(v, "", 0);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size > 4096)
    return 0;
  fuzzvm::run(fuzzvm::vm(), "the format", [&](SQVM *v) {
    const SQInteger top = sq_gettop(v);
    sq_pushstring(v, reinterpret_cast<const char *>(data), SQInteger(size));
    push_values(v);
    SQInteger len = -1;
    char *out = nullptr;
    if (SQ_SUCCEEDED(sqstd_format(v, top + 1, &len, &out)))
    {
      if (!out || len < 0 || out[len] != 0)
        fail("formatted text not terminated at its length");
    }
  });
  return 0;
}
