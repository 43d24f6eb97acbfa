// The minidump reader under libFuzzer: every input reads or fails without touching memory outside it, and what
// reads is self-consistent (a module found for an address holds it).
#include <breakpad/minidumpReader.h>
#include <stdio.h>
#include <stdlib.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  crashdump::MinidumpContents dump;
  std::string error;
  if (!crashdump::parse_minidump(data, size, dump, error))
  {
    if (error.empty())
    {
      fprintf(stderr, "a failed read gave no reason\n");
      abort();
    }
    return 0;
  }
  if (dump.stack.size() > size || dump.maps.size() > size)
  {
    fprintf(stderr, "read more bytes than the input holds\n");
    abort();
  }
  if (const crashdump::MinidumpModule *m = crashdump::find_module(dump, dump.context.rip))
    if (dump.context.rip < m->base || dump.context.rip - m->base >= m->size)
      abort();
  return 0;
}
