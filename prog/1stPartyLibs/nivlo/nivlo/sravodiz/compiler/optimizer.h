// The whole-function bytecode optimizer: folds constant arithmetic and constant comparisons, removes jumps
// that go nowhere and shortens chains of jumps, keeping jumps, local ranges and line entries consistent.
#pragma once
#include "sqfuncstate.h"

// Where a recorded jump keeps its offset.
enum class JumpArg : uint8_t
{
  JUMP_ARG1 = 0,          // arg1, signed 32-bit
  JUMP_ARG0 = 1,          // arg0, signed 8-bit
  JUMP_MEMO_FORWARD = 2,  // a static-memo site: arg2:arg3 forward to its save
  JUMP_MEMO_BACKWARD = 3, // a static-memo save: arg2:arg3 back to its site
};

class SQOptimizer
{
public:
  explicit SQOptimizer(SQFuncState &fs);
  SQOptimizer(const SQOptimizer &) = delete;
  SQOptimizer &operator=(const SQOptimizer &) = delete;

  void optimize();

  void optimizeConstFolding();
  void optimizeEmptyJumps();
  void optimizeJumpFolding();
  // Removes oldCount - newCount instructions from start + newCount on and re-points everything that refers
  // to instruction indices.
  void cutRange(int start, int oldCount, int newCount);

  bool isUnsafeJumpRange(int start, int count) const;
  bool isLocalVarInstructions(int start, int count) const;
  bool isUnsafeRange(int start, int count) const { return isUnsafeJumpRange(start, count) || isLocalVarInstructions(start, count); }
  bool isLocalVarRegister(int reg, int pos) const;

private:
  struct Jump
  {
    SQInt32 instrOriginal;
    SQInt32 instrCurrent;
    SQInt32 targetOriginal;
    SQInt32 targetCurrent;
    bool modified;
    JumpArg jumpArg;
  };

  // Whether a folding and empty-jump pass could change the code: some pair of instructions starts a fold
  // pattern, or a jump goes to the next instruction.
  bool mayChangeCode() const;
  void collectJumps();
  void fixJumps();
  bool localRangeStartsAt(int pos) const;
  int jumpIndexAt(int instr) const;
  bool foldArithmetic(int i);
  bool foldAddImmediate(int i);
  bool foldCompareJump(int i);
  int count() const { return int(fs._instructions.size()); }
  SQInstruction &at(int i) { return fs._instructions[SQUnsignedInteger32(i)]; }

  sqvector<Jump> jumps;
  SQFuncState &fs;
  bool codeChanged = false;
};
