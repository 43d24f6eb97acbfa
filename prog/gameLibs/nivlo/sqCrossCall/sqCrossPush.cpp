// Values copied from one VM's stack onto another's by rebuilding them there.
#include <algorithm>
#include <debug/tmv_fatal.h>
#include <nivlo/sqCrossCall/sqCrossCall.h>
#include <sqstdlib/sqstdblob.h>
#include <string.h>
#include <util/tmv_string.h>
#include <vector>

namespace
{
// One copy: the two VMs, the message sink and the containers on the path.
struct CrossCopy
{
  // Its stack is also the scratch space for reading elements, so each step has to bring it back to
  // the height it found.
  HSRAVODIZVM from;
  HSRAVODIZVM to;
  // May be null; failures then go to the assertion hook.
  String *err;
  // Holds only containers entered and not yet left. A container met twice side by side is
  // therefore no cycle and is copied twice.
  std::vector<const void *> path;

  // The result is false in every case, so a caller can return it directly.
  template <typename... A>
  bool fail(const char *fmt, const A &...a)
  {
    if (err)
      err->printf(0, fmt, a...);
    else if (tmv_assert_failed(false, __FILE__, __LINE__, __FUNCTION__, "0", fmt, a...))
      __builtin_trap();
    return false;
  }
};

// For broken expectations inside the copy, as opposed to values that cannot be copied. It returns
// unless the hook asks for a trap, so the caller must still leave the stacks in order.
template <typename... A>
void report(const char *cond, const char *fmt, const A &...a)
{
  if (tmv_assert_failed(false, __FILE__, __LINE__, __FUNCTION__, cond, fmt, a...))
    __builtin_trap();
}

// Declared ahead because containers copy their children through it and it copies containers.
bool copy_value(CrossCopy &c, SQInteger idx, int depth);

// A container may be entered unless it is on the path already or too deep;
// otherwise null stands in.
bool enter(CrossCopy &c, SQInteger idx, int depth)
{
  HSQOBJECT o{};
  sq_getstackobj(c.from, idx, &o);
  const bool cycle = std::find(c.path.begin(), c.path.end(), o._unVal.pRefCounted) != c.path.end();
  // The outermost value has depth 0, so with a limit of 200 the depths 0 to 199 are entered and a
  // container at depth 200 is refused.
  if (!cycle && depth < SQ_CROSS_MAX_DEPTH)
  {
    c.path.push_back(o._unVal.pRefCounted);
    return true;
  }
  sq_pushnull(c.to);
  if (cycle)
    c.fail("Value contains itself (depth: %d)", depth);
  else
    c.fail("Value nested deeper than %d levels (depth: %d)", SQ_CROSS_MAX_DEPTH, depth);
  return false;
}

// Copies the value at srcIdx of `from` one level down; a failure (or a thread
// check that pushed nothing) leaves null on `to`.
bool copy_child(CrossCopy &c, SQInteger srcIdx, int depth)
{
  const SQInteger top = sq_gettop(c.to);
  if (copy_value(c, srcIdx, depth))
    return true;
  // Removes a partly built child, so a failed container arrives as null and not half filled.
  sq_settop(c.to, top);
  sq_pushnull(c.to);
  return false;
}

bool copy_array(CrossCopy &c, SQInteger idx, int depth)
{
  const SQInteger len = sq_getsize(c.from, idx);
  // A second reference on top gives the array a fixed absolute slot while keys and elements come
  // and go above it.
  sq_push(c.from, idx);
  const SQInteger srcSlot = sq_gettop(c.from);
  sq_newarray(c.to, len);
  bool ok = true;
  for (SQInteger i = 0; i < len; i++)
  {
    sq_pushinteger(c.from, i);
    // The null takes the place of the missing element, so the pop at the end of the loop stays
    // balanced.
    if (SQ_FAILED(sq_rawget(c.from, srcSlot)))
      sq_pushnull(c.from);
    // The key must lie below the value for sq_rawset, which then finds the array at -3.
    sq_pushinteger(c.to, i);
    // The copy stands before && ok, so elements after a failed one are still copied.
    ok = copy_child(c, sq_gettop(c.from), depth + 1) && ok;
    sq_rawset(c.to, -3);
    sq_pop(c.from, 1);
  }
  sq_pop(c.from, 1);
  return ok;
}

// Serves classes and instances too, which is why they arrive as plain tables.
bool copy_table(CrossCopy &c, SQInteger idx, int depth)
{
  sq_newtable(c.to);
  const SQInteger dstTableIdx = sq_gettop(c.to);
  sq_push(c.from, idx);
  // A null iterator starts the walk. sq_next updates it in place and pushes the key and the value
  // above it.
  sq_pushnull(c.from);
  const SQInteger iteratorIdx = sq_gettop(c.from);
  bool ok = true;
  while (SQ_SUCCEEDED(sq_next(c.from, iteratorIdx - 1)))
  {
    if (sq_gettop(c.from) != iteratorIdx + 2)
      report("sq_gettop(vm_from) == iteratorIdx + 2", nullptr);
    const bool keyOk = copy_child(c, iteratorIdx + 1, depth + 1);
    const bool valOk = copy_child(c, iteratorIdx + 2, depth + 1);
    // After the first failure ok stays false, so the later pairs are copied but dropped, and the
    // table keeps only the pairs stored before it.
    if (ok && keyOk && valOk)
    {
      if (sq_gettype(c.to, dstTableIdx) != OT_TABLE)
        report("sq_gettype(vm_to, dstTableIdx) == OT_TABLE", "%X", unsigned(sq_gettype(c.to, dstTableIdx)));
      if (SQ_FAILED(sq_rawset(c.to, dstTableIdx)))
      {
        report("!\"set() failed\"", nullptr);
        sq_settop(c.to, dstTableIdx);
        ok = false;
      }
    }
    else
    {
      sq_settop(c.to, dstTableIdx);
      ok = false;
    }
    // Drops the key and the value but keeps the iterator for the next round.
    sq_settop(c.from, iteratorIdx);
  }
  sq_settop(c.from, iteratorIdx - 2);
  return ok;
}

// A blob instance becomes a new blob with the same bytes; false when the value
// is no blob.
bool copy_blob(CrossCopy &c, SQInteger idx, bool &ok)
{
  SQUserPointer src = nullptr;
  if (SQ_FAILED(sqstd_getblob(c.from, idx, &src)) || !src)
    return false;
  const SQInteger len = sqstd_getblobsize(c.from, idx);
  if (len < 0)
  {
    report("len >= 0", nullptr);
    sq_pushnull(c.to);
    ok = false;
    return true;
  }
  const SQInteger top = sq_gettop(c.to);
  // Pushes the new blob on the target stack and returns its buffer for the bytes.
  void *destPtr = sqstd_createblob(c.to, len);
  if (!destPtr)
  {
    report("destPtr", nullptr);
    sq_settop(c.to, top);
    sq_pushnull(c.to);
    ok = false;
    return true;
  }
  memcpy(destPtr, src, size_t(len));
  ok = true;
  return true;
}

bool copy_value(CrossCopy &c, SQInteger idx, int depth)
{
  // Both checks come before any use of the stacks, since another thread may be running the VM.
  // This is the one failure that pushes nothing.
  if (!sq_canaccessfromthisthread(c.from))
    return c.fail("Can't access source VM from this thread");
  if (!sq_canaccessfromthisthread(c.to))
    return c.fail("Can't access destination VM from this thread");
  const SQInteger prevTopFrom = sq_gettop(c.from), prevTopTo = sq_gettop(c.to);
  // Made absolute because later pushes would shift a negative index: with 5 values, -1 becomes 5.
  if (idx < 0)
    idx += prevTopFrom + 1;
  // Cleared at the outermost level only, so a nested copy cannot erase the message of an earlier
  // failure.
  if (depth == 0 && c.err)
    c.err->clear();
  bool ok = true;
  const SQObjectType t = sq_gettype(c.from, idx);
  switch (t)
  {
    case OT_NULL: sq_pushnull(c.to); break;
    case OT_BOOL:
    {
      SQBool b = SQFalse;
      sq_getbool(c.from, idx, &b);
      sq_pushbool(c.to, b);
      break;
    }
    case OT_INTEGER:
    {
      SQInteger i = 0;
      sq_getinteger(c.from, idx, &i);
      sq_pushinteger(c.to, i);
      break;
    }
    case OT_FLOAT:
    {
      SQFloat f = 0;
      sq_getfloat(c.from, idx, &f);
      sq_pushfloat(c.to, f);
      break;
    }
    case OT_STRING:
    {
      const char *s = "";
      sq_getstring(c.from, idx, &s);
      // The length -1 makes the string end at its first NUL, so "a\x00b" arrives as "a".
      sq_pushstring(c.to, s, -1);
      break;
    }
    case OT_ARRAY:
    case OT_TABLE:
    case OT_CLASS:
    case OT_INSTANCE:
      // Blobs are tried first, or they would be walked like any other instance.
      if (t == OT_INSTANCE && copy_blob(c, idx, ok))
        break;
      if (!enter(c, idx, depth))
      {
        ok = false;
        break;
      }
      ok = t == OT_ARRAY ? copy_array(c, idx, depth) : copy_table(c, idx, depth);
      // Also needed after a failure, or a later sibling referring to the same container would look
      // like a cycle.
      c.path.pop_back();
      break;
    default:
      sq_pushnull(c.to);
      ok = c.fail("Unexpected obj #%d type %X (depth: %d)", int(idx), unsigned(t), depth);
      break;
  }
  // With one VM on both sides the result itself raises the height, so the comparison holds only
  // for two VMs.
  if (c.from != c.to && sq_gettop(c.from) != prevTopFrom)
    report("sq_gettop(vm_from) == prevTopFrom", "'From' stack size %d -> %d, idx = %d@%d", int(prevTopFrom),
      int(sq_gettop(c.from)), int(idx), depth);
  if (sq_gettop(c.to) != prevTopTo + 1)
    report("sq_gettop(vm_to) == prevTopTo + 1", "'To' stack size %d -> %d, idx = %d@%d", int(prevTopTo),
      int(sq_gettop(c.to)), int(idx), depth);
  return ok;
}
} // namespace

// Each call starts with an empty path, and a depth other than 0 leaves the old text in err.
bool repush(HSRAVODIZVM vm_from, SQInteger idx, HSRAVODIZVM vm_to, int depth, String *err)
{
  CrossCopy c{vm_from, vm_to, err, {}};
  return copy_value(c, idx, depth);
}

bool sq_cross_push(HSRAVODIZVM vm_from, SQInteger idx, HSRAVODIZVM vm_to, String *err)
{
  return repush(vm_from, idx, vm_to, 0, err);
}
