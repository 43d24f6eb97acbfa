// A generator: a script frame that can be suspended and resumed. While suspended it keeps the frame's
// stack slots, its call record and its try traps.
#pragma once
#include "sqframes.h"

struct SQGenerator : public SQCollectable
{
  enum SQGeneratorState
  {
    eRunning = 0,
    eSuspended = 1,
    eDead = 2
  };
  enum ResumeMode
  {
    RESUME_VALUE = 0,
    RESUME_THROW = 1
  };

  SQObjectPtr _closure;
  sqvector<SQObjectPtr> _stack; // slot 0 ("this") held weakly when it is a counted object
  SQCallInfo _ci;
  sqvector<SQExceptionTrap> _etraps; // base and top relative to the frame
  SQInt32 _state = eRunning;
  SQInteger _resumetarget = 255; // the frame slot that receives a resume's value; 255: none

  static SQGenerator *Create(SQSharedState *ss, const SQObjectPtr &closure);
  // Saves the running frame of v (slots up to ncopy, "this" weakly) and its traps; the next resume's value
  // goes to slot target (255: none).
  bool Yield(SQVM *v, SQInteger target, SQInteger ncopy);
  // Enters a new frame on v for the saved one; the generator's result goes to *dest.
  bool Resume(SQVM *v, SQObjectPtr &dest);
  // Advances the generator on v: sends value (to the resume target, 255: dropped) or throws it at the yield
  // point, and runs until the next yield or the end; out receives the yielded or returned value.
  bool RunStep(SQVM *v, SQObjectPtr &out, ResumeMode mode, const SQObjectPtr &value);
  // Dead, with the saved frame dropped.
  void Kill();
  void Release() override;

  SQObjectType GetType() override { return OT_GENERATOR; }
  void Mark(SQCollectable **chain) override;
  void Finalize() override;

  SQGenerator(SQSharedState *ss, const SQObjectPtr &closure);
};
