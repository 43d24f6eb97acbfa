// The table methods and the container methods tables share with classes and instances: raw access,
// whole-table operations, update and merge, and the callback walks. Mutators refuse a frozen `this`.
#include "sqbaselib_impl.h"
#include "sqclass.h"
#include "sqtable.h"
#include "sqtruth.h"

using namespace sqbase;

namespace
{
SQTable *self_table(HSRAVODIZVM v) { return _table(arg(v, 1)); }
SQInteger push_self(HSRAVODIZVM v) { return push(v, arg(v, 1)); }

SQInteger raise_no_index(HSRAVODIZVM v) { return sq_throwerror(v, "the index doesn't exist"); }

bool raw_lookup(HSRAVODIZVM v, const SQObjectPtr &self, const SQObjectPtr &key, SQObjectPtr &out)
{
  // With GET_NO_ERROR a miss leaves no error behind, so the caller decides what it means: rawget
  // raises its own message, rawin answers false.
  return v->Get(self, key, out, GET_RAW | GET_NO_ERROR);
}

// An array of the table's slots in its slot order, each made by `item`.
template <class Item>
SQInteger push_slot_array(HSRAVODIZVM v, Item &&item)
{
  SQTable *t = self_table(v);
  SQObjectPtr res(SQArray::Create(v->_sharedstate, 0));
  // One reservation is enough, because each used slot adds exactly one element.
  _array(res)->_values.reserve(decltype(_array(res)->_values.size())(t->CountUsed()));
  SQObjectPtr pos, key, val;
  // pos starts as null and is fed the position Next returned, which is how the walk moves on; a
  // negative position ends it.
  for (SQInteger p; (p = t->Next(false, pos, key, val)) >= 0; pos = SQObjectPtr(p))
    _array(res)->_values.push_back(item(key, val));
  return push(v, std::move(res));
}

// Copies every slot of src into dest with the VM's new-slot operation (members of a class as non-static).
bool copy_slots(HSRAVODIZVM v, const SQObjectPtr &dest, const SQObjectPtr &src)
{
  return for_each_slot(v, src, [&](const SQObjectPtr &key, const SQObjectPtr &val) {
    // A refused slot ends the walk and comes back as false. Slots already copied stay in dest.
    return v->NewSlot(dest, key, val, false);
  });
}

// The sources of __update and __merge, from argument 2 on: a value that is not a table, class or instance
// fails with the parameter type error for its argument.
bool copy_sources(HSRAVODIZVM v, const SQObjectPtr &dest)
{
  constexpr SQInteger mask = _RT_TABLE | _RT_CLASS | _RT_INSTANCE;
  // Sources are applied one by one, so a bad later argument is found only after the earlier ones
  // were copied. With `{a=1}` and then `5` as sources, slot a is already in dest when the error
  // for 5 is raised.
  for (SQInteger i = 2; i <= nargs(v); i++)
  {
    const SQObjectPtr src = arg(v, i);
    if (!(_RAW_TYPE(sq_type(src)) & mask))
    {
      // Parameter numbers count `this` as 0, so stack argument 3 is reported as parameter 2.
      v->Raise_ParamTypeError(i - 1, mask, sq_type(src), closure_name(v));
      return false;
    }
    if (!copy_slots(v, dest, src))
      return false;
  }
  return true;
}

// Each visits all slots and ignores what the callback returns. The two Find kinds stop at the
// first result that is not false and hand back that slot's key or value.
enum class Walk
{
  Each,
  FindIndex,
  FindValue
};

SQInteger visit(HSRAVODIZVM v, Walk kind)
{
  // Copies rather than references into the stack: they hold the container and the function while
  // callbacks run.
  const SQObjectPtr self = arg(v, 1), fn = arg(v, 2);
  const SQInteger k = callback_arity(fn, 2);
  SQObjectPtr found;
  bool hit = false;
  const bool ok = for_each_slot(v, self, [&](const SQObjectPtr &key, const SQObjectPtr &val) {
    SQObjectPtr res;
    if (!call_callback(v, fn, k, {&val, &key, &self}, res))
      return false;
    // Returning false here only stops the walk; hit records that it was a match and not a failure.
    if (kind != Walk::Each && !sq_is_false(res))
    {
      found = kind == Walk::FindIndex ? key : val;
      hit = true;
      return false;
    }
    return true;
  });
  // hit must be tested before ok, because a match also makes the walk return false. The other way
  // round, a found slot would be reported as an error.
  if (hit)
    return push(v, std::move(found));
  if (!ok)
    return SQ_ERROR;
  // Argument 3 is the caller's fallback for findvalue. Without it, and for findindex, no match
  // gives null.
  if (kind == Walk::FindValue && nargs(v) >= 3)
    return push(v, arg(v, 3));
  return push(v, SQObjectPtr());
}
} // namespace

namespace sqbase
{
// ---- raw access (tables, classes and instances)

SQInteger container_rawget(HSRAVODIZVM v)
{
  SQObjectPtr res;
  // An absent key is an error here rather than a null result.
  if (!raw_lookup(v, arg(v, 1), arg(v, 2), res))
    return raise_no_index(v);
  return push(v, std::move(res));
}

SQInteger container_rawset(HSRAVODIZVM v)
{
  if (refuse_frozen(v))
    return SQ_ERROR;
  // sq_rawset takes the key and value from the top of the stack, so both are pushed again while
  // the container stays at index 1.
  sq_push(v, 2);
  sq_push(v, 3);
  if (SQ_FAILED(sq_rawset(v, 1)))
    return SQ_ERROR;
  return push_self(v);
}

SQInteger container_rawin(HSRAVODIZVM v)
{
  SQObjectPtr res;
  return push(v, SQObjectPtr(raw_lookup(v, arg(v, 1), arg(v, 2), res)));
}

SQInteger table_rawdelete(HSRAVODIZVM v)
{
  if (refuse_frozen(v))
    return SQ_ERROR;
  SQTable *t = self_table(v);
  SQObjectPtr old;
  // The value is saved before the slot goes. An absent key is no error: nothing is removed and the
  // result is null.
  if (t->Get(arg(v, 2), old))
    t->Remove(arg(v, 2));
  return push(v, std::move(old));
}

// ---- whole-table operations

SQInteger table_hasvalue(HSRAVODIZVM v)
{
  // A linear scan over the values that stops at the first equal one; an empty table gives false.
  SQTable *t = self_table(v);
  const SQObjectPtr &wanted = arg(v, 2);
  SQObjectPtr pos, key, val;
  for (SQInteger p; (p = t->Next(false, pos, key, val)) >= 0; pos = SQObjectPtr(p))
    if (SQVM::IsEqual(val, wanted))
      return push(v, SQObjectPtr(true));
  return push(v, SQObjectPtr(false));
}

// Any `this` reaches clear (its mask is "."): the API's clear takes tables and arrays and refuses the rest.
SQInteger table_clear(HSRAVODIZVM v)
{
  // The frozen test comes first, so a frozen container is never passed to sq_clear.
  if (refuse_frozen(v) || SQ_FAILED(sq_clear(v, 1, SQTrue)))
    return SQ_ERROR;
  return push_self(v);
}

SQInteger table_keys(HSRAVODIZVM v)
{
  return push_slot_array(v, [](const SQObjectPtr &key, const SQObjectPtr &) { return key; });
}

SQInteger table_values(HSRAVODIZVM v)
{
  // Same walk as table_keys, so on an unchanged table element i here belongs to key i there.
  return push_slot_array(v, [](const SQObjectPtr &, const SQObjectPtr &val) { return val; });
}

SQInteger table_topairs(HSRAVODIZVM v)
{
  SQSharedState *ss = v->_sharedstate;
  return push_slot_array(v, [ss](const SQObjectPtr &key, const SQObjectPtr &val) {
    // Each slot becomes a new two-element array: `{a=1}` gives `[["a", 1]]`.
    SQObjectPtr pair(SQArray::Create(ss, 0));
    _array(pair)->_values.push_back(key);
    _array(pair)->_values.push_back(val);
    return pair;
  });
}

SQInteger table_replace_with(HSRAVODIZVM v)
{
  if (refuse_frozen(v))
    return SQ_ERROR;
  const SQObjectPtr self = arg(v, 1), other = arg(v, 2);
  // A table replaced by itself keeps its slots, as an array does.
  if (_table(self) == _table(other))
    return push_self(v);
  // Past the identity test the two are different tables, so clearing self leaves the source whole.
  // The old slots are gone from here on, even if a later NewSlot fails.
  _table(self)->Clear(false);
  SQTable *src = _table(other);
  SQObjectPtr pos, key, val;
  for (SQInteger p; (p = src->Next(false, pos, key, val)) >= 0; pos = SQObjectPtr(p))
    if (!v->NewSlot(self, key, val, false))
      return SQ_ERROR;
  return push_self(v);
}

SQInteger container_update(HSRAVODIZVM v)
{
  if (refuse_frozen(v))
    return SQ_ERROR;
  // Slots are written straight into `this`, so when a later source fails, what earlier ones wrote
  // remains.
  const SQObjectPtr self = arg(v, 1);
  if (!copy_sources(v, self))
    return SQ_ERROR;
  return push(v, self);
}

SQInteger container_merge(HSRAVODIZVM v)
{
  const SQObjectPtr self = arg(v, 1);
  SQObjectPtr res;
  // The result is a new object, so a frozen `this` is accepted: a class gives a new class without
  // a base, anything else gives a table.
  if (sq_type(self) == OT_CLASS)
  {
    SQObjectPtr error;
    SQClass *c = SQClass::Create(v, v->_sharedstate, nullptr, error);
    if (!c)
    {
      v->Raise_Error(error);
      return SQ_ERROR;
    }
    res = SQObjectPtr(c);
  }
  else
    res = SQObjectPtr(SQTable::Create(v->_sharedstate, _table(self)->CountUsed()));
  // The receiver goes in first and the arguments follow from left to right, so among tables the
  // last value for a key stands: `{a=1}` merged with `{a=2}` gives `{a=2}`.
  if (!copy_slots(v, res, self) || !copy_sources(v, res))
    return SQ_ERROR;
  return push(v, std::move(res));
}

SQInteger table_swap(HSRAVODIZVM v)
{
  if (refuse_frozen(v))
    return SQ_ERROR;
  SQTable *t = self_table(v);
  // Both nodes are found before either is written, so a missing key leaves the table as it was.
  // Only values change places and nothing is inserted, so the two node pointers stay good
  // throughout.
  SQTable::HashNode *a = t->_Get(arg(v, 2)), *b = t->_Get(arg(v, 3));
  if (!a || !b)
    return raise_no_index(v);
  SQObjectPtr tmp = std::move(a->val);
  a->val = std::move(b->val);
  b->val = std::move(tmp);
  return push_self(v);
}

// ---- callback walks

SQInteger table_each(HSRAVODIZVM v) { return visit(v, Walk::Each) < 0 ? SQ_ERROR : 0; }
SQInteger table_findindex(HSRAVODIZVM v) { return visit(v, Walk::FindIndex); }

SQInteger table_findvalue(HSRAVODIZVM v)
{
  // The count includes `this`: this, callback and fallback make 3.
  if (nargs(v) > 3)
    return sq_throwerror(v, "Too many arguments for findvalue()");
  return visit(v, Walk::FindValue);
}

SQInteger table_map(HSRAVODIZVM v)
{
  const SQObjectPtr self = arg(v, 1), fn = arg(v, 2);
  const SQInteger k = callback_arity(fn, 2);
  // The used count is an upper limit for the result, since a slot can be dropped but none is
  // added.
  SQObjectPtr res(SQTable::Create(v->_sharedstate, self_table(v)->CountUsed()));
  const bool ok = for_each_slot(v, self, [&](const SQObjectPtr &key, const SQObjectPtr &val) {
    SQObjectPtr out;
    // Only a thrown null skips the slot; any other thrown value ends the walk and makes the whole
    // map fail. If the callback throws null for b in `{a=1, b=2}`, the result holds just a.
    if (!call_callback(v, fn, k, {&val, &key, &self}, out))
      return sq_type(v->_lasterror) == OT_NULL; // the callback threw null: no result for this slot
    _table(res)->NewSlot(key, out);
    return true;
  });
  if (!ok)
    return SQ_ERROR;
  return push(v, std::move(res));
}

SQInteger table_filter(HSRAVODIZVM v)
{
  const SQObjectPtr self = arg(v, 1), fn = arg(v, 2);
  const SQInteger k = callback_arity(fn, 2);
  SQObjectPtr res(SQTable::Create(v->_sharedstate, 0));
  const bool ok = for_each_slot(v, self, [&](const SQObjectPtr &key, const SQObjectPtr &val) {
    SQObjectPtr out;
    if (!call_callback(v, fn, k, {&val, &key, &self}, out))
      return false;
    // The callback only decides; the original value is stored, not what the callback returned.
    if (!sq_is_false(out))
      _table(res)->NewSlot(key, val);
    return true;
  });
  if (!ok)
    return SQ_ERROR;
  return push(v, std::move(res));
}

SQInteger table_reduce(HSRAVODIZVM v)
{
  const SQObjectPtr self = arg(v, 1), fn = arg(v, 2);
  // 3 instead of the 2 used by the other walks, as the accumulator comes in front of value, key
  // and table.
  const SQInteger k = callback_arity(fn, 3);
  bool started = nargs(v) >= 3;
  SQObjectPtr acc = started ? arg(v, 3) : SQObjectPtr();
  const bool ok = for_each_slot(v, self, [&](const SQObjectPtr &key, const SQObjectPtr &val) {
    // Without a starting value the first slot's value becomes the accumulator and the callback is
    // not called for it, so three slots mean two calls. An empty table then gives null.
    if (!started)
    {
      acc = val;
      started = true;
      return true;
    }
    SQObjectPtr out;
    if (!call_callback(v, fn, k, {&acc, &val, &key, &self}, out))
      return false;
    acc = out;
    return true;
  });
  if (!ok)
    return SQ_ERROR;
  return push(v, std::move(acc));
}
} // namespace sqbase
