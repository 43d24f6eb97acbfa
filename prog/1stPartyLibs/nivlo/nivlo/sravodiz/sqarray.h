// Script arrays.
#pragma once
#include "sqobject.h"

struct SQArray : public SQCollectable
{
  sqvector<SQObjectPtr> _values;
  // The most elements an array holds: its element count is an unsigned 32-bit number.
  static constexpr SQInteger MaxSize = SQInteger(UINT32_MAX);

  // An array of `size` nulls.
  static SQArray *Create(SQSharedState *ss, SQInteger size);
  void Release() override;

  SQInteger Size() const { return _values.size(); }
  // Appends copies of every element of other (other may be this array).
  void Extend(const SQArray *other);
  // Same array, or same size and identical handles (tag, flags and payload of each).
  bool IsBinaryEqual(const SQArray *other) const;
  // Storage far larger than the elements goes back to exactly their size (more than 4 elements and room for
  // at least 4 times as many).
  void ShrinkIfSparse()
  {
    const auto size = _values.size();
    if (size > 4 && _values.capacity() >= 4 * size)
      _values._realloc(size);
  }

  SQObjectType GetType() override { return OT_ARRAY; }
  void Mark(SQCollectable **chain) override;
  void Finalize() override { _values.resize(0); }
  SQArray(SQSharedState *ss, SQInteger size);
};
