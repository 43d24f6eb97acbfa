/*
 * Creates, marks and frees user-data blocks; creation and release must compute the same total size
 * from the payload offset.
 */
#include "squserdata.h"
#include "sqstate.h"
#include "sqtable.h"
#include <string.h>

SQUserData *SQUserData::Create(SQSharedState *ss, SQInteger size)
{
  void *block = sq_vm_malloc(ss->_alloc_ctx, PayloadOffset() + size_t(size));
  SQUserData *ud = new (block) SQUserData(ss, size);
  memset(ud->Payload(), 0, size_t(size));
  return ud;
}

void SQUserData::Release()
{
  // The hook runs first, while the payload and delegate are still intact.
  if (_hook)
    _hook(_sharedstate->RootVM(), Payload(), _size);
  SetDelegate(nullptr);
  // Context and size are read out before the destructor ends the fields' lifetime.
  SQAllocContextT *ctx = _sharedstate->_alloc_ctx;
  const size_t size = PayloadOffset() + size_t(_size);
  this->~SQUserData();
  sq_vm_free(ctx, this, size);
}

void SQUserData::Mark(SQCollectable **chain)
{
  if (!StartMark())
    return;
  if (_delegate)
    SQSharedState::MarkCollectable(_delegate, chain);
  EndMark(chain);
}
