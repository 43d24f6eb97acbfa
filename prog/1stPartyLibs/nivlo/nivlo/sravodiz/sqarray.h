// Script arrays.
#pragma once
#include "sqobject.h"

struct SQArray : public SQCollectable
{
  sqvector<SQObjectPtr> _values;

  // An array of `size` nulls.
  static SQArray *Create(SQSharedState *ss, SQInteger size);
  void Release() override;

  SQInteger Size() const { return _values.size(); }
  // Appends copies of every element of other (other may be this array).
  void Extend(const SQArray *other);
  // Same array, or same size and identical handles (tag, flags and payload of each).
  bool IsBinaryEqual(const SQArray *other) const;

  SQObjectType GetType() override { return OT_ARRAY; }
  void Mark(SQCollectable **chain) override;
  void Finalize() override { _values.resize(0); }
  SQArray(SQSharedState *ss, SQInteger size);
};
