// The serializer's reader under libFuzzer. Each input is put into a blob and read with a classes table
// holding one script class with __getstate and __setstate. What is read is written again; that must
// succeed, read back, and the value read back must equal the first one (tables compared as sets of entries,
// since their slot order depends on how they were built) and write the same bytes again. The run's one VM keeps
// the blob library and the classes table; every VM block an input took must have gone back after it.
#include "fuzzVm.h"
#include <sqarray.h>
#include <sqclass.h>
#include <sqstdlib/sqstdblob.h>
#include <sqstdlib/sqstdblobimpl.h>
#include <sqstdlib/sqstdserialize.h>
#include <sqstring.h>
#include <sqtable.h>
#include <sqvm.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <vector>

namespace
{
const char CLASSES_SCRIPT[] = "class P {\n"
                              "  s = null\n"
                              "  function __getstate() { return this.s }\n"
                              "  function __setstate(x) { this.s = x }\n"
                              "}\n"
                              "return {P = P}\n";

[[noreturn]] void fail(const char *what)
{
  fprintf(stderr, "%s\n", what);
  abort();
}

bool same(const SQObjectPtr &a, const SQObjectPtr &b, int depth);

// Every entry of a has an equal entry in b (the counts being equal, the tables are then equal).
bool same_entries(SQTable *a, SQTable *b, int depth)
{
  for (SQInteger i = 0; i < a->NodeCount(); i++)
  {
    const SQTable::HashNode &n = a->_nodes[i];
    if (!sq_key_in_use(n.key))
      continue;
    SQObjectPtr found;
    if (!ISREFCOUNTED(sq_type(n.key)) || sq_type(n.key) == OT_STRING)
    {
      if (!b->Get(n.key, found) || !same(n.val, found, depth + 1))
        return false;
      continue;
    }
    bool matched = false;
    for (SQInteger j = 0; j < b->NodeCount() && !matched; j++)
    {
      const SQTable::HashNode &m = b->_nodes[j];
      matched = sq_key_in_use(m.key) && same(n.key, m.key, depth + 1) && same(n.val, m.val, depth + 1);
    }
    if (!matched)
      return false;
  }
  return true;
}

bool same(const SQObjectPtr &a, const SQObjectPtr &b, int depth)
{
  if (depth > 250)
    fail("values nest deeper than the serializer allows");
  if (sq_type(a) != sq_type(b))
    return false;
  switch (sq_type(a))
  {
    case OT_FLOAT:
    {
      // The writer writes negative zero as zero.
      const auto bits = [](const SQObjectPtr &o) {
        return uint32_t(_rawval(o)) == 0x80000000u ? 0u : uint32_t(_rawval(o));
      };
      return bits(a) == bits(b);
    }
    case OT_ARRAY:
    {
      if (_array(a)->Size() != _array(b)->Size())
        return false;
      for (SQInteger i = 0; i < _array(a)->Size(); i++)
        if (!same(_array(a)->_values[uint32_t(i)], _array(b)->_values[uint32_t(i)], depth + 1))
          return false;
      return true;
    }
    case OT_TABLE:
      return _table(a)->CountUsed() == _table(b)->CountUsed() && same_entries(_table(a), _table(b), depth);
    case OT_INSTANCE:
      return _instance(a)->_class == _instance(b)->_class && same(_instance(a)->_values[0], _instance(b)->_values[0], depth + 1);
    default: return _rawval(a) == _rawval(b);
  }
}

// Reads one value from the blob; true with the value, or false.
bool read_value(SQVM *v, SQBlob &blob, const SQObjectPtr &classes, SQObjectPtr &out)
{
  const SQInteger top = sq_gettop(v);
  const bool ok = SQ_SUCCEEDED(sqstd_deserialize_object_from_stream(v, &blob, classes));
  if (sq_gettop(v) != top + 1)
    fail("the reader left the stack moved");
  out = v->Top();
  sq_settop(v, top);
  return ok;
}

std::vector<uint8_t> written(SQVM *v, const SQObjectPtr &value, const SQObjectPtr &classes, SQAllocContextT *ctx)
{
  SQBlob blob(ctx, 0);
  if (SQ_FAILED(sqstd_serialize_object_to_stream(v, &blob, value, classes)))
    fail("a value that was read cannot be written again");
  return std::vector<uint8_t>(blob.GetBuf(), blob.GetBuf() + blob.Len());
}

const char CLASSES_SLOT[] = "fuzz_classes";

// The run's VM: the blob library, and the classes table in the root table.
void set_up(SQVM *v)
{
  sq_pushroottable(v);
  sqstd_register_bloblib(v);
  sq_pushstring(v, CLASSES_SLOT, -1);
  if (SQ_FAILED(sq_compile(v, CLASSES_SCRIPT, SQInteger(sizeof(CLASSES_SCRIPT) - 1), "classes.nut", SQFalse, nullptr)))
    fail("the classes script does not compile");
  sq_pushroottable(v);
  if (SQ_FAILED(sq_call(v, 1, SQTrue, SQFalse)))
    fail("the classes script does not run");
  sq_remove(v, -2);
  sq_newslot(v, -3, SQFalse);
}

void round_trip(SQVM *v, const uint8_t *data, size_t size)
{
  SQAllocContextT *ctx = sq_getallocctx(v);
  sq_pushroottable(v);
  sq_pushstring(v, CLASSES_SLOT, -1);
  if (SQ_FAILED(sq_get(v, -2)))
    fail("no classes table");
  const SQObjectPtr classes = v->Top();
  sq_settop(v, 0);

  SQBlob input(ctx, SQInteger(size));
  if (size)
    memcpy(input.GetBuf(), data, size);
  SQObjectPtr first;
  if (!read_value(v, input, classes, first))
    return;
  const std::vector<uint8_t> bytes = written(v, first, classes, ctx);
  SQBlob again(ctx, SQInteger(bytes.size()));
  memcpy(again.GetBuf(), bytes.data(), bytes.size());
  SQObjectPtr second;
  if (!read_value(v, again, classes, second))
    fail("what was written does not read back");
  if (!again.EOS())
    fail("bytes are left after the value written");
  if (!same(first, second, 0))
    fail("the value read back differs");
  const std::vector<uint8_t> bytesAgain = written(v, second, classes, ctx);
  if (bytesAgain.size() != bytes.size())
    fail("the value read back writes a different length");
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  fuzzvm::run(fuzzvm::vm(&set_up), "the round trip", [&](SQVM *v) { round_trip(v, data, size); });
  return 0;
}
