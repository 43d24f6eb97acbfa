// Structural hashes of script values: an FNV-1a style mix over types, payloads and, down to a depth, the
// elements of containers in their iteration order. Containers are walked with an explicit stack, so a deep
// or self-referencing structure costs heap, never native stack.
#include <sqstdlib/sqstdmath.h>
#include <sqapi.h>
#include <sqarray.h>
#include <sqstring.h>
#include <sqvm.h>
#include <string.h>
#include <vector>

namespace
{
constexpr uint64_t FNV_OFFSET = 0xCBF29CE484222325ull;
constexpr uint64_t FNV_PRIME = 0x100000001B3ull;

uint64_t mix(uint64_t h, uint64_t x) { return (h ^ x) * FNV_PRIME; }

// A container being walked: its remaining depth for the elements, the running hash and the iterator.
struct Frame
{
  SQObjectPtr container;
  SQObjectPtr iterator;
  SQObjectPtr pendingValue; // a table entry's value, hashed after its key
  bool hasPending = false;
  SQInteger childDepth;
  uint64_t h;
};

class Hasher
{
public:
  explicit Hasher(SQVM *v) : vm(v) {}

  // The mix of one value with depth >= 1 and the incoming hash; containers are pushed as frames and
  // finished later. False for an unsupported type.
  bool start(const SQObjectPtr &o, SQInteger depth, uint64_t incoming, bool &done, uint64_t &result)
  {
    uint64_t h = mix(incoming, uint32_t(sq_type(o)));
    done = true;
    switch (sq_type(o))
    {
      case OT_STRING:
        h = mix(h, uint64_t(_string(o)->_len));
        result = mix(h, _string(o)->Hash());
        return true;
      case OT_FLOAT:
      {
        uint32_t f;
        memcpy(&f, &_float(o), sizeof(f));
        result = mix(h, f ^ (f >> 21));
        return true;
      }
      case OT_INTEGER:
      case OT_BOOL:
      case OT_NULL: result = mix(h, _rawval(o)); return true;
      case OT_ARRAY:
      case OT_TABLE:
      case OT_CLASS:
      case OT_INSTANCE:
        if (depth <= 1)
        {
          result = h; // the elements would be hashed with depth 0: they contribute nothing
          return true;
        }
        done = false;
        frames.push_back(Frame{o, SQObjectPtr(), SQObjectPtr(), false, depth - 1, h});
        return true;
      default: return false;
    }
  }

  // The next child of the innermost frame; false when the frame is finished.
  bool nextChild(Frame &f, SQObjectPtr &child)
  {
    if (f.hasPending)
    {
      child = std::move(f.pendingValue);
      f.pendingValue.Null();
      f.hasPending = false;
      return true;
    }
    if (sq_type(f.container) == OT_ARRAY)
    {
      const SQInteger pos = sq_type(f.iterator) == OT_INTEGER ? _integer(f.iterator) : 0;
      if (pos >= _array(f.container)->Size())
        return false;
      child = _array(f.container)->_values[uint32_t(pos)];
      f.iterator = pos + 1;
      return true;
    }
    SQObjectPtr key, val;
    int jump = 0;
    constexpr SQInteger exhausted = 2;
    if (!vm->FOREACH_OP(f.container, key, val, f.iterator, exhausted, jump))
    {
      failed = true;
      return false;
    }
    if (jump == exhausted)
      return false;
    child = std::move(key);
    f.pendingValue = std::move(val);
    f.hasPending = true;
    return true;
  }

  bool run(const SQObjectPtr &top, SQInteger depth, uint64_t &out)
  {
    bool done = false;
    uint64_t h = 0;
    if (!start(top, depth, FNV_OFFSET, done, h))
      return unsupported();
    while (!done)
    {
      Frame &f = frames.back();
      SQObjectPtr child;
      if (nextChild(f, child))
      {
        if (f.childDepth <= 0)
          continue; // beyond the depth a value leaves the running hash as it is
        bool childDone = false;
        uint64_t r = 0;
        const SQInteger childDepth = f.childDepth;
        const uint64_t running = f.h;
        if (!start(child, childDepth, running, childDone, r))
          return unsupported();
        if (childDone)
          frames.back().h = r ^ (r >> 15);
        continue;
      }
      if (failed)
        return false;
      const uint64_t finished = f.h;
      frames.pop_back();
      if (frames.empty())
      {
        h = finished;
        done = true;
      }
      else
        frames.back().h = finished ^ (finished >> 15);
    }
    out = (h ^ (h >> 15)) & 0x7FFFFFFFFFFFFFFFull;
    return true;
  }

private:
  bool unsupported()
  {
    vm->Raise_Error("unsupported type for hashing");
    return false;
  }

  SQVM *vm;
  std::vector<Frame> frames;
  bool failed = false;
};
} // namespace

SQRESULT sqstd_hash_value(HSRAVODIZVM v, SQInteger idx, SQInteger depth, SQInteger *out)
{
  const SQObjectPtr o = stack_get(v, idx);
  uint64_t h = 0;
  Hasher hasher(v);
  if (!hasher.run(o, depth, h))
    return SQ_ERROR;
  *out = SQInteger(h);
  return 0;
}
