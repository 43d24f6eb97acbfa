// The array methods (the sort is in sqbaselib_sort.cpp). Mutators refuse a frozen `this`; reads of
// elements resolve stored weak references unless a method returns the stored value.
#include "sqbaselib_impl.h"
#include "sqtable.h"
#include "sqtruth.h"

using namespace sqbase;

namespace
{
// Script indices are signed and the vector's are not, so each method settles the sign and range of
// an index before converting it.
typedef sqvector<SQObjectPtr>::size_type vsize;

// Makes no type test: callers depend on the "a" mask of their row. A method whose row lets any
// `this` through must not use it.
SQArray *self_array(HSRAVODIZVM v) { return _array(arg(v, 1)); }
SQInteger push_self(HSRAVODIZVM v) { return push(v, arg(v, 1)); }

// Selects what visit answers at a hit: nothing special for Each, the position for FindIndex, the
// element for FindValue.
enum class Walk
{
  Each,
  FindIndex,
  FindValue
};

// each, findindex and findvalue: index order up to the length at every step.
SQInteger visit(HSRAVODIZVM v, Walk kind)
{
  // These are copies, not references into the stack, so the array and the callback stay alive
  // while script code runs, even if the callback drops the last other reference to them.
  const SQObjectPtr self = arg(v, 1), fn = arg(v, 2);
  // The 2 counts the null `this` and the value. A script callback with three parameters also gets
  // the index, and one with four the array as well.
  const SQInteger k = callback_arity(fn, 2);
  SQArray *a = _array(self);
  // The size is read again at every step because the callback may shrink or grow the array; a size
  // saved beforehand could lead past the end.
  for (SQInteger i = 0; i < a->Size(); i++)
  {
    // The element is copied before the call, so the value returned on a hit is the one tested,
    // even if the callback has overwritten the slot.
    const SQObjectPtr val = resolved(a->_values[vsize(i)]), idx(i);
    SQObjectPtr res;
    if (!call_callback(v, fn, k, {&val, &idx, &self}, res))
      return SQ_ERROR;
    if (kind != Walk::Each && !sq_is_false(res))
      return push(v, kind == Walk::FindIndex ? idx : val);
  }
  // For [1, 2].findvalue(f, 0) nargs is 3, and when f accepts neither element the answer is 0;
  // without the third value it is null.
  if (kind == Walk::FindValue && nargs(v) >= 3)
    return push(v, arg(v, 3));
  return push(v, SQObjectPtr());
}

// The value of step i of map, apply, filter and reduce: the element while i is inside the array, else
// the value of the step before.
void step_value(SQArray *a, SQInteger i, SQObjectPtr &val)
{
  // Covers a callback that shortens the array. With three elements at the start and one popped
  // during step 1, step 2 finds Size() at 2 and hands out the value of step 1 again. The caller
  // must keep val outside its loop for this to work.
  if (i < a->Size())
    val = resolved(a->_values[vsize(i)]);
}
} // namespace

namespace sqbase
{
SQInteger array_append(HSRAVODIZVM v)
{
  if (refuse_frozen(v))
    return SQ_ERROR;
  SQArray *a = self_array(v);
  // Position 1 is the array itself, so append(4, 5) has nargs 3 and pushes positions 2 and 3 in
  // that order.
  for (SQInteger i = 2; i <= nargs(v); i++)
    a->_values.push_back(arg(v, i));
  return push_self(v);
}

SQInteger array_extend(HSRAVODIZVM v)
{
  if (refuse_frozen(v))
    return SQ_ERROR;
  // All arguments are tested before the first Extend, so a wrong one leaves the array unchanged.
  for (SQInteger i = 2; i <= nargs(v); i++)
    if (sq_type(arg(v, i)) != OT_ARRAY)
      return sq_throwerror(v, "only arrays can be used to extend array");
  SQArray *a = self_array(v);
  for (SQInteger i = 2; i <= nargs(v); i++)
    a->Extend(_array(arg(v, i)));
  return push_self(v);
}

SQInteger array_pop(HSRAVODIZVM v)
{
  if (refuse_frozen(v))
    return SQ_ERROR;
  SQArray *a = self_array(v);
  // back() and pop_back() on an empty vector are undefined, so this test has to come first.
  if (a->_values.empty())
    return sq_throwerror(v, "empty array");
  SQObjectPtr last = std::move(a->_values.back());
  a->_values.pop_back();
  a->ShrinkIfSparse();
  return push(v, std::move(last));
}

SQInteger array_top(HSRAVODIZVM v)
{
  SQArray *a = self_array(v);
  if (a->_values.empty())
    return sq_throwerror(v, "top() on a empty array");
  // The element is returned as stored, whereas remove resolves a weak reference.
  return push(v, a->_values.back());
}

SQInteger array_insert(HSRAVODIZVM v)
{
  if (refuse_frozen(v))
    return SQ_ERROR;
  SQArray *a = self_array(v);
  const SQInteger at = as_integer(arg(v, 2)), size = a->Size();
  // An index equal to the size is allowed and appends; negative indices are refused, not counted
  // from the end.
  if (at < 0 || at > size)
    return sq_throwerror(v, "index out of range");
  // The vector grows by one null, then elements move up from the end so that none is overwritten.
  // Inserting at 1 into three elements moves 2 to 3 and 1 to 2, and slot 1 then takes the value.
  a->_values.push_back(SQObjectPtr());
  for (SQInteger i = size; i > at; i--)
    a->_values[vsize(i)] = std::move(a->_values[vsize(i - 1)]);
  a->_values[vsize(at)] = arg(v, 3);
  return push_self(v);
}

SQInteger array_remove(HSRAVODIZVM v)
{
  if (refuse_frozen(v))
    return SQ_ERROR;
  SQArray *a = self_array(v);
  const SQInteger at = as_integer(arg(v, 2)), size = a->Size();
  if (at < 0 || at >= size)
    return sq_throwerror(v, "idx out of range");
  // Taken out before the shift below overwrites the slot. Removing 1 of four moves 2 to 1 and 3 to
  // 2, and the emptied last slot is popped.
  SQObjectPtr removed = resolved(a->_values[vsize(at)]);
  for (SQInteger i = at; i < size - 1; i++)
    a->_values[vsize(i)] = std::move(a->_values[vsize(i + 1)]);
  a->_values.pop_back();
  a->ShrinkIfSparse();
  return push(v, std::move(removed));
}

SQInteger array_resize(HSRAVODIZVM v)
{
  if (refuse_frozen(v))
    return SQ_ERROR;
  const SQInteger size = as_integer(arg(v, 2));
  if (size < 0)
    return sq_throwerror(v, "resizing to negative length");
  if (size > SQArray::MaxSize)
    return sq_throwerror(v, "resizing to too large length");
  SQArray *a = self_array(v);
  // Only slots gained by growing receive the fill, which is null unless a third value was passed.
  const SQObjectPtr fill = nargs(v) >= 3 ? arg(v, 3) : SQObjectPtr();
  if (size > SQInteger(a->_values.capacity()))
    a->_values._realloc(vsize(size));
  a->_values.resize(vsize(size), fill);
  a->ShrinkIfSparse();
  return push_self(v);
}

SQInteger array_reverse(HSRAVODIZVM v)
{
  if (refuse_frozen(v))
    return SQ_ERROR;
  SQArray *a = self_array(v);
  // An odd length leaves the middle element in place, and for an empty array j starts at -1, so
  // nothing moves.
  for (SQInteger i = 0, j = a->Size() - 1; i < j; i++, j--)
  {
    SQObjectPtr t = std::move(a->_values[vsize(i)]);
    a->_values[vsize(i)] = std::move(a->_values[vsize(j)]);
    a->_values[vsize(j)] = std::move(t);
  }
  return push_self(v);
}

// As the table's clear: any `this` reaches it, and the API's clear refuses what is no table or array.
SQInteger array_clear(HSRAVODIZVM v)
{
  // The frozen test stands first so that a refused array never reaches the clearing call.
  if (refuse_frozen(v) || SQ_FAILED(sq_clear(v, 1, SQFalse)))
    return SQ_ERROR;
  return push_self(v);
}

SQInteger array_replace(HSRAVODIZVM v)
{
  if (refuse_frozen(v))
    return SQ_ERROR;
  SQArray *a = self_array(v), *other = _array(arg(v, 2));
  // An array replaced by itself keeps its contents.
  if (a != other)
  {
    a->_values.copy(other->_values);
    a->ShrinkIfSparse();
  }
  return push_self(v);
}

SQInteger array_swap(HSRAVODIZVM v)
{
  if (refuse_frozen(v))
    return SQ_ERROR;
  SQArray *a = self_array(v);
  const SQInteger size = a->Size();
  SQInteger i = as_integer(arg(v, 2)), j = as_integer(arg(v, 3));
  // Negative indices count from the end: with size 4, -1 becomes 3, while -5 becomes -1 and is
  // refused. Both are checked before anything moves.
  i += i < 0 ? size : 0;
  j += j < 0 ? size : 0;
  if (i < 0 || i >= size || j < 0 || j >= size)
    return sq_throwerror(v, "index is out of range");
  SQObjectPtr t = std::move(a->_values[vsize(i)]);
  a->_values[vsize(i)] = std::move(a->_values[vsize(j)]);
  a->_values[vsize(j)] = std::move(t);
  return push_self(v);
}

SQInteger array_slice(HSRAVODIZVM v)
{
  SQArray *a = self_array(v);
  const SQInteger size = a->Size();
  SQInteger start = nargs(v) >= 2 ? as_integer(arg(v, 2)) : 0, end = nargs(v) >= 3 ? as_integer(arg(v, 3)) : size;
  // Bounds are clamped instead of raising an error. For five elements, slice(-2) covers 3 to 5,
  // slice(1, 99) covers 1 to 5, and a start of -9 becomes -4 and then 0. If start is not below end
  // the result is an empty array.
  for (SQInteger *p : {&start, &end})
  {
    if (*p < 0)
      *p += size;
    *p = *p < 0 ? 0 : (*p > size ? size : *p);
  }
  SQObjectPtr res(SQArray::Create(v->_sharedstate, 0));
  if (size > 0 && start < end)
  {
    _array(res)->_values.reserve(vsize(end - start));
    for (SQInteger i = start; i < end; i++)
      _array(res)->_values.push_back(a->_values[vsize(i)]);
  }
  return push(v, std::move(res));
}

SQInteger array_hasindex(HSRAVODIZVM v)
{
  // Negative indices answer false here, although swap and slice accept them.
  const SQInteger i = as_integer(arg(v, 2));
  return push(v, SQObjectPtr(i >= 0 && i < self_array(v)->Size()));
}

SQInteger array_indexof(HSRAVODIZVM v)
{
  SQArray *a = self_array(v);
  const SQObjectPtr &val = arg(v, 2);
  for (SQInteger i = 0; i < a->Size(); i++)
    if (SQVM::IsEqual(resolved(a->_values[vsize(i)]), val))
      return push(v, SQObjectPtr(i));
  return push(v, SQObjectPtr());
}

SQInteger array_contains(HSRAVODIZVM v)
{
  SQArray *a = self_array(v);
  const SQObjectPtr &val = arg(v, 2);
  for (SQInteger i = 0; i < a->Size(); i++)
    if (SQVM::IsEqual(resolved(a->_values[vsize(i)]), val))
      return push(v, SQObjectPtr(true));
  return push(v, SQObjectPtr(false));
}

SQInteger array_totable(HSRAVODIZVM v)
{
  SQArray *a = self_array(v);
  const SQInteger size = a->Size();
  SQObjectPtr res(SQTable::Create(v->_sharedstate, size));
  SQTable *t = _table(res);
  // The first element decides the form for the whole array: [["a", 1], ["b", 2]] gives {a = 1, b =
  // 2} and ["x", "y"] gives {x = "x", y = "y"}. Mixing the forms is an error. The size test keeps
  // an empty array from being read and yields an empty table.
  const bool pairs = size > 0 && sq_type(resolved(a->_values[0])) == OT_ARRAY;
  for (SQInteger i = 0; i < size; i++)
  {
    const SQObjectPtr e = resolved(a->_values[vsize(i)]);
    if (pairs && sq_type(e) == OT_ARRAY && _array(e)->Size() == 2)
      t->NewSlot(_array(e)->_values[0], _array(e)->_values[1]);
    else if (!pairs && is_scalar(e))
      t->NewSlot(e, e);
    else if (pairs && sq_type(e) == OT_ARRAY)
      return sq_throwerror(v, "totable() expected array of pairs [[key, value], ...], size of the each pair array must "
                              "be exactly 2 elements");
    else
      return sq_throwerror(v, "totable() expected array of pairs [[key, value], ...] or array of simple types "
                              "[\"key1\", \"key2\", ...]");
  }
  return push(v, std::move(res));
}

// visit pushes null when it finishes, but returning 0 tells the VM that each has no result.
SQInteger array_each(HSRAVODIZVM v) { return visit(v, Walk::Each) < 0 ? SQ_ERROR : 0; }
SQInteger array_findindex(HSRAVODIZVM v) { return visit(v, Walk::FindIndex); }

SQInteger array_findvalue(HSRAVODIZVM v)
{
  // The row sets only a minimum of two values, so the upper limit is enforced here.
  if (nargs(v) > 3)
    return sq_throwerror(v, "Too many arguments for findvalue()");
  return visit(v, Walk::FindValue);
}

SQInteger array_map(HSRAVODIZVM v)
{
  const SQObjectPtr self = arg(v, 1), fn = arg(v, 2);
  SQArray *a = _array(self);
  // The count is fixed before the first call, so elements the callback appends are not mapped.
  const SQInteger n = a->Size(), k = callback_arity(fn, 2);
  SQObjectPtr res(SQArray::Create(v->_sharedstate, 0));
  _array(res)->_values.reserve(vsize(n > 4 ? n : 4));
  SQObjectPtr val, out;
  for (SQInteger i = 0; i < n; i++)
  {
    step_value(a, i, val);
    const SQObjectPtr idx(i);
    if (!call_callback(v, fn, k, {&val, &idx, &self}, out))
    {
      // A thrown null means skip: mapping [1, 2, 3] with a callback that throws null for 2 gives
      // two elements. Indices passed to the callback still follow the source array.
      if (sq_type(v->_lasterror) == OT_NULL)
        continue; // the callback threw null: no result for this element
      return SQ_ERROR;
    }
    _array(res)->_values.push_back(out);
  }
  _array(res)->ShrinkIfSparse();
  return push(v, std::move(res));
}

SQInteger array_apply(HSRAVODIZVM v)
{
  if (refuse_frozen(v))
    return SQ_ERROR;
  const SQObjectPtr self = arg(v, 1), fn = arg(v, 2);
  SQArray *a = _array(self);
  const SQInteger n = a->Size(), k = callback_arity(fn, 2);
  SQObjectPtr val, out;
  for (SQInteger i = 0; i < n; i++)
  {
    step_value(a, i, val);
    const SQObjectPtr idx(i);
    if (!call_callback(v, fn, k, {&val, &idx, &self}, out))
      return SQ_ERROR;
    // The callback may have shortened the array, and then there is no slot left to write. Writing
    // in place also means later callbacks see earlier results in the container.
    if (i < a->Size())
      a->_values[vsize(i)] = out;
  }
  return push_self(v);
}

SQInteger array_filter(HSRAVODIZVM v)
{
  const SQObjectPtr self = arg(v, 1), fn = arg(v, 2);
  SQArray *a = _array(self);
  const SQInteger n = a->Size(), k = callback_arity(fn, 2);
  SQObjectPtr res(SQArray::Create(v->_sharedstate, 0));
  SQObjectPtr val, out;
  for (SQInteger i = 0; i < n; i++)
  {
    step_value(a, i, val);
    const SQObjectPtr idx(i);
    if (!call_callback(v, fn, k, {&val, &idx, &self}, out))
      return SQ_ERROR;
    // What is kept is the resolved value, so a weak reference in the source comes out as the
    // object it refers to.
    if (!sq_is_false(out))
      _array(res)->_values.push_back(val);
  }
  return push(v, std::move(res));
}

SQInteger array_reduce(HSRAVODIZVM v)
{
  const SQObjectPtr self = arg(v, 1), fn = arg(v, 2);
  SQArray *a = _array(self);
  // The minimum is 3 here, for the null `this`, the accumulator and the value; index and array
  // bring it to at most 5.
  const SQInteger n = a->Size(), k = callback_arity(fn, 3);
  SQObjectPtr acc, val, out;
  SQInteger i = 0;
  // With an initial value the walk starts at 0, and an empty array returns that value. Without one
  // the first element seeds it: summing [1, 2, 3] starts from 1, then makes 3 and 6, and the first
  // index passed is 1.
  if (nargs(v) >= 3)
    acc = arg(v, 3);
  else if (n == 0)
    return push(v, SQObjectPtr());
  else
  {
    step_value(a, 0, val);
    acc = val;
    i = 1;
  }
  for (; i < n; i++)
  {
    step_value(a, i, val);
    const SQObjectPtr idx(i);
    if (!call_callback(v, fn, k, {&acc, &val, &idx, &self}, out))
      return SQ_ERROR;
    acc = out;
  }
  return push(v, std::move(acc));
}
} // namespace sqbase
