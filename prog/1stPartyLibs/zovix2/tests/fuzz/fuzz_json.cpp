// JSON reader under libFuzzer: every input decodes or fails; what decodes and can be written reads back as the
// same tree, and its text is written again byte for byte.
#include "fuzz_values_common.h"
#include <zovix2/zv_json.h>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
  fuzz_values_init();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  ZvJsoner json;
  // A failed decode keeps what root held.
  json.root.assign(zv::string("before"));
  const zv::string text((const char *)data, size);
  const bool ok = json.decode(text);
  if (!ok && !(json.root.isString() && json.root.s() == "before"))
    fuzz_fail("a failed decode changed the root");
  if (!ok)
    return 0;
  zv::string written;
  if (!json.save(written))
    return 0; // a null or a float in the tree is not written
  ZvJsoner back;
  if (!back.decode(written) || !same_tree(json.root, back.root))
    fuzz_fail("written text does not read back as the same tree");
  zv::string again;
  if (!back.save(again) || again != written)
    fuzz_fail("the tree read back is not written the same");
  return 0;
}
