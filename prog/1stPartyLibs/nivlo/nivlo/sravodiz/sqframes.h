// The records of a VM thread's call frames and try traps. Generators keep copies of them while suspended.
#pragma once
#include "sqinstruction.h"
#include "sqobject.h"

struct SQCallInfo
{
  SQInstruction *_ip = nullptr;
  SQObjectPtr *_literals = nullptr;
  SQObjectPtr _closure;
  SQGenerator *_generator = nullptr;
  SQInt32 _etraps = 0;
  SQInt32 _prevstkbase = 0;
  SQInt32 _prevtop = 0;
  SQInt32 _target = 0; // caller-relative result slot; -1: the result is discarded
  SQInt32 _ncalls = 0;
  SQBool _root = 0;
};

struct SQExceptionTrap
{
  SQInteger savedbase = 0;
  SQInteger savedtop = 0;
  SQInstruction *handlerip = nullptr;
  SQInteger errorslot = 0;
  SQObjectPtr catchclass; // null: catches everything
};
