// Array sort: a heap sort whose node r has the children 2r and 2r + 1 (node 0 is its own first child),
// comparing by the VM's ordering or by a script comparator.
#include "sqbaselib_impl.h"

using namespace sqbase;

namespace
{
typedef sqvector<SQObjectPtr>::size_type vsize;

struct Sorter
{
  HSRAVODIZVM v;
  SQArray *a;
  SQObjectPtr compare; // null: the VM's ordering

  bool cmp(SQInteger i, SQInteger j, SQInteger &res)
  {
    const SQObjectPtr x = a->_values[vsize(i)], y = a->_values[vsize(j)];
    const SQInteger size = a->Size();
    const SQObjectPtr *storage = a->_values.begin();
    if (sq_type(compare) == OT_NULL)
    {
      // The ordering may run a _cmp metamethod, which can change the array as a comparator can.
      if (!v->ObjCmp(x, y, res))
        return false;
    }
    else
    {
      const SQObjectPtr args[3] = {SQObjectPtr(), x, y};
      SQObjectPtr out;
      if (!call_with(v, compare, args, 3, out, false))
      {
        if (sq_type(v->_lasterror) != OT_STRING)
          v->Raise_Error("compare func failed");
        return false;
      }
      if (!sq_isnumeric(out))
      {
        v->Raise_Error("numeric value expected as return value of the compare function");
        return false;
      }
      res = as_integer(out);
    }
    if (a->Size() != size || a->_values.begin() != storage)
    {
      v->Raise_Error("array resized during sort operation");
      return false;
    }
    return true;
  }

  void exchange(SQInteger i, SQInteger j)
  {
    SQObjectPtr t = std::move(a->_values[vsize(i)]);
    a->_values[vsize(i)] = std::move(a->_values[vsize(j)]);
    a->_values[vsize(j)] = std::move(t);
  }

  bool sift(SQInteger root, SQInteger bottom)
  {
    while (root * 2 <= bottom)
    {
      SQInteger c = root * 2, r;
      if (c < bottom)
      {
        if (!cmp(c, c + 1, r))
          return false;
        if (r <= 0)
          c++;
      }
      if (!cmp(root, c, r))
        return false;
      if (r >= 0)
        return true;
      if (c == root)
      {
        v->Raise_Error("inconsistent compare function");
        return false;
      }
      exchange(root, c);
      root = c;
    }
    return true;
  }

  bool run()
  {
    const SQInteger n = a->Size();
    for (SQInteger i = n / 2; i >= 0; i--)
      if (!sift(i, n - 1))
        return false;
    for (SQInteger i = n - 1; i >= 1; i--)
    {
      exchange(0, i);
      if (!sift(0, i - 1))
        return false;
    }
    return true;
  }
};
} // namespace

namespace sqbase
{
SQInteger array_sort(HSRAVODIZVM v)
{
  if (refuse_frozen(v))
    return SQ_ERROR;
  const SQObjectPtr self = arg(v, 1);
  if (_array(self)->Size() >= 2)
  {
    Sorter s{v, _array(self), nargs(v) >= 2 ? arg(v, 2) : SQObjectPtr()};
    if (!s.run())
      return SQ_ERROR;
  }
  return push(v, self);
}
} // namespace sqbase
