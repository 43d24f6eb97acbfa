// Which kinds of values a function body (or any statement) can return, and whether every path through it
// ends in a return or a throw, told from the tree alone.
#pragma once
#include "../ast.h"
#include <stdint.h>

namespace SQCompilation
{
// The kinds of returned values, a bit mask.
constexpr uint32_t RK_NOTHING = 0x1; // a return without a value (also the value of an assignment)
constexpr uint32_t RK_NULL = 0x2;
constexpr uint32_t RK_BOOL = 0x4;
constexpr uint32_t RK_NUMBER = 0x8;
constexpr uint32_t RK_STRING = 0x10;
constexpr uint32_t RK_TABLE = 0x20;
constexpr uint32_t RK_ARRAY = 0x40;
constexpr uint32_t RK_FUNCTION = 0x80;
constexpr uint32_t RK_CALL = 0x100; // the value comes from a call
constexpr uint32_t RK_UNDETERMINED = 0x200;
constexpr uint32_t RK_THROW = 0x400; // a path ends in a throw
constexpr uint32_t RK_CLASS = 0x800;

// The two questions the evaluator asks of the rule engine.
class IReturnTypeQueries
{
public:
  // Whether the expression can produce a string.
  virtual bool couldBeString(const Expr *e) = 0;
  // The name of the called function, or null.
  virtual const char *extractFunctionName(const CallExpr *call) = 0;

protected:
  ~IReturnTypeQueries() = default;
};

struct ReturnTypeResult
{
  uint32_t kinds;
  bool terminates; // every path ends in a return or a throw
};

class FunctionReturnTypeEvaluator
{
public:
  explicit FunctionReturnTypeEvaluator(IReturnTypeQueries *checker) : _checker(checker) {}

  ReturnTypeResult evalStmt(const Statement *s);
  uint32_t evalExpr(const Expr *e);
  ReturnTypeResult evalSwitch(const SwitchStatement *s);
  uint32_t evalCall(const CallExpr *c);
  // `||`, `&&` and `??` only.
  uint32_t evalCompoundBin(const BinExpr *e);
  bool canBeString(const Expr *e) { return _checker->couldBeString(e); }

private:
  // `+` only.
  uint32_t evalAddExpr(const BinExpr *e);
  uint32_t evalOther(const Expr *e) { return canBeString(e) ? RK_STRING : RK_UNDETERMINED; }

  IReturnTypeQueries *_checker;
};

// A name that some entry of function_should_return_bool_prefix starts, followed by the end, "_" or an upper-case
// letter.
bool nameLooksBoolean(const char *name);
} // namespace SQCompilation
