// The embedding API's VM life: opening and closing a family, threads, the VM state, collection.
#include "sqarray.h"
#include "sqvm.h"

// Builds and tears down a VM family: an allocation context, a shared state living in it, and VMs
// that use that state. sq_open creates them in that order, and sq_close undoes it for the whole
// family, whichever thread it is given.
HSRAVODIZVM sq_open(SQInteger initialstacksize)
{
  SQAllocContextT *ctx = nullptr;
  sq_vm_init_alloc_context(&ctx);
  SQSharedState *ss = sq_vm_new<SQSharedState>(ctx, ctx);
  ss->Init();
  SQVM *v = sq_vm_new<SQVM>(ctx, ss);
  ss->_root_vm = v;
  sq_vm_assign_to_alloc_context(ctx, v);
  if (!v->Init(nullptr, initialstacksize))
  {
    sq_vm_delete(ctx, ss);
    sq_vm_destroy_alloc_context(&ctx);
    return nullptr;
  }
  return v;
}

void sq_close(HSRAVODIZVM v)
{
  SQSharedState *ss = v->_sharedstate;
  // Read out now, because the shared state that holds it is deleted before the context is
  // destroyed.
  SQAllocContextT *ctx = ss->_alloc_ctx;
  if (SQVM *root = ss->RootVM())
    root->Finalize();
  sq_vm_delete(ctx, ss);
  sq_vm_destroy_alloc_context(&ctx);
}

HSRAVODIZVM sq_newthread(HSRAVODIZVM friendvm, SQInteger initialstacksize)
{
  SQSharedState *ss = friendvm->_sharedstate;
  // Owns the new thread until it is pushed, so a failed Init releases it on return.
  SQObjectPtr keep(sq_vm_new<SQVM>(ss->_alloc_ctx, ss));
  SQVM *v = _thread(keep);
  if (!v->Init(friendvm, initialstacksize))
    return nullptr;
  friendvm->Push(std::move(keep));
  return v;
}

SQInteger sq_getvmstate(HSRAVODIZVM v)
{
  // Tested first, since a suspended VM can still have call frames and would otherwise read as
  // running.
  if (v->_suspended)
    return SQ_VMSTATE_SUSPENDED;
  return v->_callsstacksize != 0 ? SQ_VMSTATE_RUNNING : SQ_VMSTATE_IDLE;
}

SQRESULT sq_throwerror(HSRAVODIZVM v, const char *err)
{
  v->_lasterror = SQObjectPtr(v->_sharedstate, err, -1);
  return SQ_ERROR;
}

SQInteger sq_collectgarbage(HSRAVODIZVM v) { return v->_sharedstate->CollectGarbage(v); }

SQUnsignedInteger sq_getallocatedmemory(HSRAVODIZVM v)
{
  return SQUnsignedInteger(sq_vm_alloc_context_bytes_in_use(v->_sharedstate->_alloc_ctx));
}

SQRESULT sq_resurrectunreachable(HSRAVODIZVM v)
{
  v->_sharedstate->ResurrectUnreachable(v);
  return SQ_OK;
}
