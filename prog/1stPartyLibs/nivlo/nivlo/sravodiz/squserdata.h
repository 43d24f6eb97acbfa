// A user-data block: a delegable object with its payload in the same allocation.
#pragma once
#include "sqobject.h"

struct SQUserData : public SQDelegable
{
  SQInteger _size;                 // payload size as the creator records it; release hooks receive it
  SQRELEASEHOOK _hook = nullptr;
  SQUserPointer _typetag = nullptr;

  // A block with `size` bytes of payload, zero-filled.
  static SQUserData *Create(SQSharedState *ss, SQInteger size);
  void Release() override;
  // The payload: the first 8-byte-aligned address after the fields.
  SQUserPointer Payload() { return reinterpret_cast<char *>(this) + PayloadOffset(); }
  static size_t PayloadOffset() { return (sizeof(SQUserData) + 7) & ~size_t(7); }

  SQObjectType GetType() override { return OT_USERDATA; }
  void Mark(SQCollectable **chain) override;
  void Finalize() override { SetDelegate(nullptr); }

private:
  SQUserData(SQSharedState *ss, SQInteger size) : SQDelegable(ss), _size(size) {}
  ~SQUserData() override = default;
};
