#include "sqgenerator.h"
#include "sqstate.h"

SQGenerator::SQGenerator(SQSharedState *ss, const SQObjectPtr &closure) :
  SQCollectable(ss), _stack(ss->_alloc_ctx), _etraps(ss->_alloc_ctx)
{
  _closure = closure;
}

SQGenerator *SQGenerator::Create(SQSharedState *ss, const SQObjectPtr &closure)
{
  return sq_vm_new<SQGenerator>(ss->_alloc_ctx, ss, closure);
}

void SQGenerator::Release()
{
  _etraps._releasedata();
  _ci._closure.Null();
  _stack._releasedata();
  _closure.Null();
  sq_vm_delete(_sharedstate->_alloc_ctx, this);
}

void SQGenerator::Mark(SQCollectable **chain)
{
  if (!StartMark())
    return;
  for (SQObjectPtr &v : _stack)
    SQSharedState::MarkObject(v, chain);
  SQSharedState::MarkObject(_closure, chain);
  for (SQExceptionTrap &t : _etraps)
    SQSharedState::MarkObject(t.catchclass, chain);
  EndMark(chain);
}

void SQGenerator::Finalize()
{
  _stack.resize(0);
  _closure.Null();
}
