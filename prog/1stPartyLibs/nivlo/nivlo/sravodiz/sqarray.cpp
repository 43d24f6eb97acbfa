#include "sqarray.h"
#include "sqstate.h"

SQArray::SQArray(SQSharedState *ss, SQInteger size) : SQCollectable(ss), _values(ss->_alloc_ctx)
{
  _values.resize(sqvector<SQObjectPtr>::size_type(size));
}

SQArray *SQArray::Create(SQSharedState *ss, SQInteger size) { return sq_vm_new<SQArray>(ss->_alloc_ctx, ss, size); }

void SQArray::Release()
{
  SQAllocContextT *ctx = _values.allocContext();
  sq_vm_delete(ctx, this);
}

void SQArray::Extend(const SQArray *other)
{
  // Counted first: extending an array by itself appends its elements once. Grown by push_back's doubling
  // alone: storage sized exactly for every call would be copied by each extend of a loop.
  const sqvector<SQObjectPtr>::size_type n = other->_values.size();
  for (sqvector<SQObjectPtr>::size_type i = 0; i < n; i++)
    _values.push_back(other->_values[i]);
}

bool SQArray::IsBinaryEqual(const SQArray *other) const
{
  if (this == other)
    return true;
  if (_values.size() != other->_values.size())
    return false;
  if (_values.empty())
    return true;
  for (sqvector<SQObjectPtr>::size_type i = 0; i < _values.size(); i++)
    if (!sq_handles_identical(_values[i], other->_values[i]))
      return false;
  return true;
}

void SQArray::Mark(SQCollectable **chain)
{
  if (!StartMark())
    return;
  for (SQObjectPtr &v : _values)
    SQSharedState::MarkObject(v, chain);
  EndMark(chain);
}
