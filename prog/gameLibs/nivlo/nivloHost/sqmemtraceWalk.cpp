// The size walk over a value graph. Containers are walked from an explicit work stack in the order a
// recursive walk would take (a container's members one after another, each member's own members before the
// next), so a chain of any length measures without deep native recursion.
#include <nivlo/sqmemtraceSize.h>
#include <sqapi.h>
#include <sqarray.h>
#include <sqclass.h>
#include <sqclosure.h>
#include <sqfuncproto.h>
#include <sqtable.h>
#include <squserdata.h>
#include <sqvm.h>
#include <unordered_map>
#include <vector>

namespace sqmemtrace
{
namespace
{
// The 16 bytes of a value slot: charged for the top value only, a member's slot belongs to its container.
constexpr uint64_t SLOT = 16;
constexpr uint64_t STRING_COST = 65;
constexpr uint64_t ARRAY_COST = 72, ARRAY_PER_SLOT = 16;
constexpr uint64_t TABLE_COST = 96, CLASS_COST = 464, PER_NODE = 40;
constexpr uint64_t INSTANCE_COST = 112, INSTANCE_PER_FIELD = 16;
constexpr uint64_t USERDATA_COST = 80;
constexpr uint64_t CLOSURE_COST = 312, NATIVE_CLOSURE_COST = 136, PROTO_COST = 224;
constexpr uint64_t GENERATOR_COST = 200, THREAD_COST = 400, OUTER_COST = 88;

// The type-count and type-size name of each kind of value ("unknown" for user pointers and weak references).
const char *type_name(ValueKind k)
{
  switch (k)
  {
    case ValueKind::UserPointer:
    case ValueKind::WeakRef:
    case ValueKind::Unknown: return "unknown";
    default: return size_kind_name(k);
  }
}

// The memory of a prototype's arrays.
uint64_t proto_arrays(const SQFunctionProto *p)
{
  const bool compact = p->_lineinfos && p->_lineinfos->isCompressed();
  const uint64_t lines = (uint64_t(p->_nlineinfos) * (compact ? 2 : 8) + 11) & ~uint64_t(7);
  return 8 * uint64_t(p->_ninstructions) + 16 * uint64_t(p->_nliterals) + 16 * uint64_t(p->_nfunctions) +
         20 * uint64_t(p->_nparameters) + 40 * uint64_t(p->_noutervalues) + 32 * uint64_t(p->_nlocalvarinfos) +
         16 * uint64_t(p->_nstaticmemos) + 4 * uint64_t(p->_ndefaultparams) + lines;
}

class SizeWalk
{
public:
  SizeWalk(HSRAVODIZVM vm, ObjectSizeHistogram &h, uint64_t limit) : vm(vm), h(h), limit(limit) {}

  void run(const SQObjectPtr &top)
  {
    visit(top, true);
    while (!frames.empty() && !limitExceeded())
      step();
    // The per-kind figures go into the named maps once, not at every value.
    for (unsigned k = 0; k < unsigned(ValueKind::Count); k++)
    {
      if (kindCount[k])
        h.typeCount[type_name(ValueKind(k))] += kindCount[k];
      if (kindSize[k])
        h.typeSize[type_name(ValueKind(k))] += kindSize[k];
    }
  }

private:
  // A container being walked. Keyed containers visit each key, then its value (held meanwhile).
  struct Frame
  {
    SQObjectPtr container;
    SQObjectPtr iterator; // the VM's iteration state; for a prototype the position as an integer
    SQObjectPtr pendingValue;
    bool hasPending = false;
  };

  bool limitExceeded() const { return limit && h.totalSize > limit; }

  void count(ValueKind k) { kindCount[unsigned(k)]++; }

  void charge(ValueKind k, uint64_t cost)
  {
    if (!cost)
      return;
    h.totalSize += cost;
    h.sizeHistogram[cost]++;
    h.sizeKinds[cost] |= 1u << unsigned(k);
    kindSize[unsigned(k)] += cost;
  }

  void countNodes(const SQTable *t)
  {
    h.tableAllocatedNodes[uint64_t(t->NodeCount())]++;
    h.tableUsedNodes[uint64_t(t->CountUsed())]++;
  }

  // First time the key is seen (and so charged); the container flag says whether it is being walked now.
  bool firstSeen(const void *key) { return seen.try_emplace(key, false).second; }
  bool onWalkStack(const void *key) const
  {
    auto it = seen.find(key);
    return it != seen.end() && it->second;
  }

  void push(const SQObjectPtr &container)
  {
    seen[_refcounted(container)] = true;
    frames.push_back(Frame{container, SQObjectPtr(), SQObjectPtr(), false});
  }

  void pop()
  {
    const SQObjectPtr container = frames.back().container;
    frames.pop_back();
    const void *key = _refcounted(container);
    // Classes and instances are charged at every visit: only the walk remembers them.
    if (sq_type(container) == OT_CLASS || sq_type(container) == OT_INSTANCE)
      seen.erase(key);
    else
      seen[key] = false;
  }

  // A container met again while it is being walked is a cycle: nothing is counted.
  bool cycle(const SQObjectPtr &o)
  {
    if (!onWalkStack(_refcounted(o)))
      return false;
    h.recursionDetected = true;
    return true;
  }

  // A container is counted unless it closes a cycle.
  bool enter(const SQObjectPtr &o, ValueKind k)
  {
    if (cycle(o))
      return false;
    count(k);
    return true;
  }

  void visit(const SQObjectPtr &o, bool top)
  {
    if (limitExceeded())
      return;
    const uint64_t slot = top ? SLOT : 0;
    switch (sq_type(o))
    {
      case OT_NULL: leaf(ValueKind::Null, slot); return;
      case OT_BOOL: leaf(ValueKind::Bool, slot); return;
      case OT_INTEGER: leaf(ValueKind::Integer, slot); return;
      case OT_FLOAT: leaf(ValueKind::Float, slot); return;
      case OT_STRING:
      {
        const uint64_t len = uint64_t(_string(o)->_len);
        count(ValueKind::String);
        h.totalStrings++;
        h.stringLengths[len]++;
        if (firstSeen(_string(o)))
        {
          h.uniqueStrings++;
          charge(ValueKind::String, STRING_COST + len + slot);
        }
        else
          charge(ValueKind::String, slot);
        return;
      }
      case OT_ARRAY:
      {
        if (!enter(o, ValueKind::Array))
          return;
        if (!firstSeen(_array(o)))
          return;
        const SQArray *a = _array(o);
        charge(ValueKind::Array, ARRAY_COST + ARRAY_PER_SLOT * uint64_t(a->_values.capacity()) + slot);
        h.arrayLengths[uint64_t(a->Size())]++;
        push(o);
        return;
      }
      case OT_TABLE:
      {
        if (!enter(o, ValueKind::Table))
          return;
        if (!firstSeen(_table(o)))
          return;
        charge(ValueKind::Table, TABLE_COST + PER_NODE * uint64_t(_table(o)->NodeCount()) + slot);
        countNodes(_table(o));
        push(o);
        return;
      }
      case OT_CLASS:
      {
        if (!enter(o, ValueKind::Class))
          return;
        const SQTable *members = _class(o)->_members;
        charge(ValueKind::Class, CLASS_COST + PER_NODE * uint64_t(members->NodeCount()) + slot);
        countNodes(members);
        push(o);
        return;
      }
      case OT_INSTANCE:
      {
        if (!enter(o, ValueKind::Instance))
          return;
        const SQClass *c = _instance(o)->_class;
        const uint64_t defaults = c->_defaultvalues.size();
        charge(ValueKind::Instance,
          INSTANCE_COST + INSTANCE_PER_FIELD * (defaults ? defaults - 1 : 0) + uint64_t(c->_udsize) + slot);
        push(o);
        return;
      }
      case OT_USERDATA:
        count(ValueKind::Userdata);
        charge(ValueKind::Userdata, USERDATA_COST + uint64_t(_userdata(o)->_size) + slot);
        return;
      case OT_CLOSURE:
      {
        count(ValueKind::Closure);
        const SQFunctionProto *p = _closure(o)->_function;
        if (!p || firstSeen(p))
          charge(ValueKind::Closure, CLOSURE_COST + (p ? proto_arrays(p) : 0) + slot);
        else
          charge(ValueKind::Closure, slot);
        return;
      }
      case OT_NATIVECLOSURE:
        count(ValueKind::NativeClosure);
        charge(ValueKind::NativeClosure,
          firstSeen(reinterpret_cast<const void *>(_nativeclosure(o)->_function)) ? NATIVE_CLOSURE_COST + slot : slot);
        return;
      case OT_FUNCPROTO:
      {
        if (!enter(o, ValueKind::FuncProto))
          return;
        if (!firstSeen(_funcproto(o)))
        {
          charge(ValueKind::FuncProto, slot);
          return;
        }
        charge(ValueKind::FuncProto, PROTO_COST + proto_arrays(_funcproto(o)) + slot);
        push(o);
        return;
      }
      case OT_GENERATOR: leaf(ValueKind::Generator, GENERATOR_COST + slot); return;
      case OT_THREAD: leaf(ValueKind::Thread, THREAD_COST + slot); return;
      case OT_OUTER: leaf(ValueKind::Outer, OUTER_COST + slot); return;
      case OT_USERPOINTER: leaf(ValueKind::UserPointer, SLOT); return;
      case OT_WEAKREF: leaf(ValueKind::WeakRef, SLOT); return;
      default: leaf(ValueKind::Unknown, SLOT); return;
    }
  }

  void leaf(ValueKind k, uint64_t cost)
  {
    count(k);
    charge(k, cost);
  }

  // One member of the innermost container, or its end. The member's visit may push a frame: nothing of the
  // current one is used after it.
  void step()
  {
    Frame &f = frames.back();
    if (f.hasPending)
    {
      f.hasPending = false;
      const SQObjectPtr value = std::move(f.pendingValue);
      f.pendingValue.Null();
      visit(value, false);
      return;
    }
    if (sq_type(f.container) == OT_FUNCPROTO)
    {
      const SQFunctionProto *p = _funcproto(f.container);
      const SQInteger i = sq_type(f.iterator) == OT_INTEGER ? _integer(f.iterator) : 0;
      f.iterator = SQObjectPtr(i + 1);
      if (i < p->_nliterals)
        visit(SQObjectPtr(p->_literals[i]), false);
      else if (i < SQInteger(p->_nliterals) + p->_nfunctions)
        visit(SQObjectPtr(p->_functions[i - p->_nliterals]), false);
      else
        pop();
      return;
    }
    SQObjectPtr container = f.container, key, value;
    int jump = 0;
    constexpr SQInteger exhausted = 2;
    if (!vm->FOREACH_OP(container, key, value, f.iterator, exhausted, jump))
    {
      // A container the VM cannot iterate (or whose iteration failed) has no members to measure.
      sq_reseterror(vm);
      pop();
      return;
    }
    if (jump == exhausted)
    {
      pop();
      return;
    }
    if (sq_type(container) == OT_ARRAY)
    {
      visit(value, false);
      return;
    }
    f.pendingValue = std::move(value);
    f.hasPending = true;
    visit(key, false);
  }

  HSRAVODIZVM vm;
  ObjectSizeHistogram &h;
  const uint64_t limit;
  std::vector<Frame> frames;
  uint64_t kindCount[unsigned(ValueKind::Count)] = {}, kindSize[unsigned(ValueKind::Count)] = {};
  // Every object, prototype and native function charged once, with whether it is on the walk stack now.
  std::unordered_map<const void *, bool> seen;
};
} // namespace

const char *size_kind_name(ValueKind kind)
{
  static const char *const names[] = {"null", "integer", "float", "bool", "string", "table", "array", "userdata",
    "closure", "funcproto", "outer", "nativeclosure", "generator", "userpointer", "thread", "class", "instance",
    "weakref", "unknown"};
  static_assert(sizeof(names) / sizeof(names[0]) == size_t(ValueKind::Count));
  return unsigned(kind) < unsigned(ValueKind::Count) ? names[unsigned(kind)] : "unknown";
}

void measure_object(HSRAVODIZVM vm, const HSQOBJECT &value, ObjectSizeHistogram &result, uint64_t limit)
{
  const SQInteger top = sq_gettop(vm);
  SizeWalk(vm, result, limit).run(SQObjectPtr(value));
  sq_settop(vm, top);
}
} // namespace sqmemtrace
