// Where the scan after an assignment ends, found through an index of a long block's statements instead of
// walking every later statement: the first later statement that calls something, or that holds an expression
// equal to the assigned target (an assignment to the target among them). The answer is the one the plain
// scan gives; the plain scan is quadratic in the block's length when nothing ends it early.
#pragma once
#include "../ast.h"
#include <stdint.h>
#include <unordered_map>
#include <vector>

namespace SQCompilation
{
// True when the statement ends the scan for `target` by itself: an `=` to it, or (over its children, function
// bodies left out) any call or an expression equal to it.
bool assignScanStops(Statement *s, const Expr *target);

class AssignScanIndex
{
public:
  // Below this many statements the plain scan is as quick.
  static constexpr uint32_t MIN_STATEMENTS = 16;

  explicit AssignScanIndex(const ArenaVector<Statement *> &statements);
  // The index of the first statement after `from` that ends the scan for `target`, or the statement count.
  uint32_t scanEnd(uint32_t from, const Expr *target) const;

private:
  const ArenaVector<Statement *> &_statements;
  std::vector<uint32_t> _firstCall; // per statement: the first one at or after it holding a call
  // Statements (ascending, each once) by the hash of the expressions they hold, calls and functions left out.
  std::unordered_map<uint64_t, std::vector<uint32_t>> _byHash;
};
} // namespace SQCompilation
