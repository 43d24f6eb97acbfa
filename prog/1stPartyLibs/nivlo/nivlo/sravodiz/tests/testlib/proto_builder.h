// Builds function prototypes for VM tests by hand, the way the compiler fills them: instructions by opcode
// with their operand fields, labels for jumps, literals, nested prototypes, parameters, outer and local
// records, flags and the line table. It parses no source. build() checks what was emitted (registers below
// the stack size, literal, nested, outer and memo indexes, jump targets inside the function) and fails the
// running test on a mistake, answering null.
#pragma once
#include <sqfuncproto.h>
#include <sqopcodes.h>
#include <string>
#include <vector>

class ProtoBuilder
{
public:
  struct Label
  {
    int id = -1;
  };

  explicit ProtoBuilder(SQSharedState *ss, const char *name = "test", const char *source = "test.nut");

  ProtoBuilder &stackSize(int n);
  ProtoBuilder &langFeatures(SQUnsignedInteger32 f);
  // Parameters in order; "this" is the first. mask -1 accepts any type.
  ProtoBuilder &param(const char *name, SQInt32 mask = -1);
  // The creating frame's slot of each trailing parameter's default value, in order.
  ProtoBuilder &defaultParam(SQInt32 slot);
  ProtoBuilder &variadic(bool on = true);
  ProtoBuilder &generator(bool on = true);
  ProtoBuilder &async(bool on = true);
  ProtoBuilder &pure(bool on = true);
  ProtoBuilder &nodiscard(bool on = true);
  ProtoBuilder &resultMask(SQInt32 mask);
  ProtoBuilder &staticMemos(int n);
  // type 0: slot src of the creating frame; 1: outer src of the creating closure.
  ProtoBuilder &outer(const char *name, SQUnsignedInteger32 type, SQInteger src);
  ProtoBuilder &local(const char *name, SQUnsignedInteger32 pos, SQUnsignedInteger32 startOp, SQUnsignedInteger32 endOp);

  // Index of a literal (equal literals are not merged: each call adds one).
  int literal(const SQObjectPtr &v);
  int literal(const char *s);
  int literal(SQInteger i) { return literal(SQObjectPtr(i)); }
  // Index of a nested prototype.
  int nested(const SQObjectPtr &proto);

  // The line of the instructions emitted from now on; an entry starts at the next instruction (a step
  // point when step is set).
  ProtoBuilder &line(int line, bool step = false);

  // Emits one instruction (two slots for the opcodes with a cache word, the second zero); answers its index.
  int op(SQOpcode op, int arg0 = 0, SQInt32 arg1 = 0, int arg2 = 0, int arg3 = 0);
  Label label();
  // Places the label at the next instruction.
  void bind(Label l);
  // A jump whose offset (arg1; arg0 for JCMPI and JCMPF) leads to the label.
  int jump(SQOpcode op, Label to, int arg0 = 0, SQInt32 arg1 = 0, int arg2 = 0, int arg3 = 0);
  // Convenience forms.
  int loadInt(int reg, SQInt32 v) { return op(_OP_LOADINT, reg, v); }
  int ret(int reg) { return op(_OP_RETURN, 1, reg); }
  int retNull() { return op(_OP_RETURN, 0xFF, 0); }

  int instructionCount() const { return int(code.size()); }
  // The prototype, or null after a failed check (the test has failed then).
  SQObjectPtr build();

private:
  struct Fixup
  {
    int pos;
    int label;
    bool inArg0;
  };
  struct LineEntry
  {
    int op;
    int line;
    bool step;
  };
  struct Outer
  {
    std::string name;
    SQUnsignedInteger32 type;
    SQInteger src;
  };
  struct Local
  {
    std::string name;
    SQUnsignedInteger32 pos, startOp, endOp;
  };

  bool check(const char *what, bool ok, int pos);

  SQSharedState *ss;
  std::string name, source;
  int stacksize = 1;
  SQUnsignedInteger32 features = 0;
  std::vector<std::string> params;
  std::vector<SQInt32> masks;
  std::vector<SQInt32> defaults;
  bool isVariadic = false, isGenerator = false, isAsync = false, isPure = false, isNodiscard = false;
  SQInt32 resultTypeMask = -1;
  int nmemos = 0;
  std::vector<Outer> outers;
  std::vector<Local> locals;
  std::vector<SQObjectPtr> literals;
  std::vector<SQObjectPtr> functions;
  std::vector<SQInstruction> code;
  std::vector<bool> cacheWord; // the slot is a cache word, not an instruction
  std::vector<int> labels;     // label id to instruction index (-1 while unbound)
  std::vector<Fixup> fixups;
  std::vector<LineEntry> lines;
  int curLine = 1;
  bool curStep = false;
  bool lineDue = false;
  bool failed = false;
};
