// The records of a VM thread's call frames and try traps. Generators keep copies of them while suspended.
#pragma once
#include "sqinstruction.h"
#include "sqobject.h"
#include <stddef.h>
#include <string.h>

struct SQCallInfo
{
  SQInstruction *_ip = nullptr;
  SQObjectPtr *_literals = nullptr;
  SQObjectPtr _closure;
  SQGenerator *_generator = nullptr;
  // _ncalls and _etraps side by side in one aligned word: a frame's push sets both (1 and 0) with one store.
  SQInt32 _ncalls = 0;
  SQInt32 _etraps = 0;
  SQInt32 _prevstkbase = 0;
  SQInt32 _prevtop = 0;
  SQInt32 _target = 0; // caller-relative result slot; -1: the result is discarded
  SQBool _root = 0;

  // A fresh frame's counts: one call, no trap, in one store of the word they share.
  void setFreshCounts()
  {
    static_assert(offsetof(SQCallInfo, _etraps) == offsetof(SQCallInfo, _ncalls) + sizeof(SQInt32) &&
                    offsetof(SQCallInfo, _ncalls) % 8 == 0,
      "the two counts share one aligned word");
    const SQInt32 counts[2] = {1, 0};
    memcpy(&_ncalls, counts, sizeof(counts));
  }
};

struct SQExceptionTrap
{
  SQInteger savedbase = 0;
  SQInteger savedtop = 0;
  SQInstruction *handlerip = nullptr;
  SQInteger errorslot = 0;
  SQObjectPtr catchclass; // null: catches everything
};
