// What `break` and `continue` reach: the innermost loop or `switch` being walked, with the scopes the two
// jumps merge into. A visit keeps one on its stack frame for each pass over a body; it installs itself as
// the visitor's current record and puts the previous one back when it goes.
#pragma once
#include <stdint.h>

namespace SQCompilation
{
class CheckerVisitor;
class Statement;
struct VarScope;

struct BreakableScope
{
  enum Kind : int32_t
  {
    BSK_LOOP = 0,
    BSK_SWITCH = 1,
  };

  BreakableScope(CheckerVisitor *visitor, Kind kind, Statement *node, VarScope *loopScope, VarScope *exitScope);
  ~BreakableScope();
  BreakableScope(const BreakableScope &) = delete;
  BreakableScope &operator=(const BreakableScope &) = delete;

  int32_t kind;
  BreakableScope *parent;
  Statement *node;
  VarScope *loopScope; // where `continue` merges; null for a switch
  VarScope *exitScope; // where `break` merges; null for a switch and in the muted pass over a loop body
  CheckerVisitor *visitor;
};
} // namespace SQCompilation
