// Small node predicates and unwrappers that the rules share. None reports, changes the tree or allocates.
#pragma once
#include "../ast.h"

namespace SQCompilation
{
class NodeEqualChecker;

// One parenthesis or static memo stepped into, then any further parentheses; null for null.
const Expr *deparenStatic(const Expr *e);
// Parentheses alone stepped through; null for null.
const Expr *deparen(const Expr *e);
// Every parenthesis and static memo stepped through, in any order; null for null.
const Expr *unwrap(const Expr *e);
inline Expr *unwrap(Expr *e) { return const_cast<Expr *>(unwrap(static_cast<const Expr *>(e))); }
// Every parenthesis, static memo and inline constant stepped through, in any order; null for null.
const Expr *unwrapConst(const Expr *e);
inline Expr *unwrapConst(Expr *e) { return const_cast<Expr *>(unwrapConst(static_cast<const Expr *>(e))); }
// The string literal e is through unwrapConst, or null.
const LiteralExpr *asStringLiteral(const Expr *e);

// A comparison, `in`, `!` or boolean literal; for `&&`, `||` and `??` the answer for the right operand.
bool looksLikeBooleanExpr(const Expr *e);
// An array, table or class literal, a call or a `clone` (through `??`'s right side and either ternary branch).
bool isMutableDefaultValue(const Expr *e);
// The last non-empty statement of a block, through nested blocks; a non-block as it is; null when none.
const Statement *unwrapBodyNonEmpty(const Statement *s);
// The one non-empty statement of a block, through nested blocks; the block itself when it holds more than
// one; null when it holds none; a non-block as it is.
const Statement *unwrapSingleBlock(const Statement *s);
// The first `if` of a braced block, past declarations whose initializers make no call; null otherwise.
const IfStatement *findFirstEligibleNestedIf(const Statement *s);
// The condition itself, or one `&&` operand of it at any depth, equal to expr; null when none is.
const Expr *findRepeatedConditionAtom(const Expr *expr, const Expr *condition, const NodeEqualChecker &equal);
// The identifier a null-safe chain starts from (a plain identifier answers itself); null otherwise.
const Id *extractReceiver(const Expr *e);
} // namespace SQCompilation
