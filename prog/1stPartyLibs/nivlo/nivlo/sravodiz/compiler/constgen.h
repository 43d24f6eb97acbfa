// Compile-time evaluation: the value of an expression computed while the code generator runs, for constant
// declarations, inline constants and the defaults of compile-time functions. It works on script values of the
// compiling VM with the VM's own operations; anything else in the expression is a compile error.
#pragma once
#include "ast.h"
#include "compilationcontext.h"
#include <sqobject.h>

struct SQVM;
struct SQFuncState;

namespace SQCompilation
{
class CodeGenVisitor;

// True for a script closure whose prototype is marked pure and for a native closure marked pure.
bool is_pure_function_value(const SQObjectPtr &value);

// How one node kind is evaluated at compile time.
enum ConstEvalRule : uint8_t
{
  CER_REFUSED,    // "%s is not allowed in constant" with the row's text
  CER_IGNORED,    // statement, expression and declaration marks
  CER_ID,         // a named constant
  CER_LITERAL,    // the literal's value
  CER_UNARY,      // not, bitwise not, negation, typeof, inline constant, parentheses
  CER_BINARY,     // every operator, both operands always evaluated
  CER_TERNARY,    // the condition, then only the chosen branch
  CER_CONTAINER,  // array, table and class literals
  CER_FUNCTION,   // a compiled closure
  CER_READ,       // field and slot reads
  CER_CALL,       // a call of a pure function
  CER_CODE_BLOCK, // its block is visited (and refused there)
};

struct ConstEvalRow
{
  TreeOp op;
  ConstEvalRule rule;
  const char *what; // the refusal text of CER_REFUSED rows, else null
};

// The dispatch of every node kind, indexed by TreeOp.
extern const ConstEvalRow constEvalTable[TREE_OP_COUNT];

class ConstGenVisitor : public Visitor
{
public:
  ConstGenVisitor(SQCompilationContext &ctx, SQVM *vm, SQFuncState *fs, CodeGenVisitor *codegen);
  ~ConstGenVisitor() override;
  ConstGenVisitor(const ConstGenVisitor &) = delete;
  ConstGenVisitor &operator=(const ConstGenVisitor &) = delete;

  // Evaluates expr into out; every failure is a compile error that unwinds out of it. The VM's stack height
  // is the same afterwards, and after a success its last error too.
  void process(Expr *expr, SQObjectPtr &out);

  [[noreturn]] void throwUnsupported(Node *node, const char *what);
  [[noreturn]] void throwGeneralError(Node *node, const char *text);
  [[noreturn]] void throwGeneralErrorFmt(Node *node, const char *format, ...) __attribute__((format(printf, 3, 4)));

  // Every node kind reaches visitNode; the code-block expression and the import statement keep the base's
  // defaults and arrive here through them.
  void visitNode(Node *node) override;

private:
  void evalId(Id *id);
  void evalLiteral(LiteralExpr *e);
  void evalUnary(UnExpr *e);
  void evalBinary(BinExpr *e);
  void evalTernary(TerExpr *e);
  void evalArray(ArrayExpr *e);
  void evalTable(TableExpr *e);
  void evalFunction(FunctionExpr *e);
  void evalGetField(GetFieldExpr *e);
  void evalGetSlot(GetSlotExpr *e);
  void evalCall(CallExpr *e);
  // Reads key from the receiver in _thisValue; false when not found.
  bool readMember(const SQObjectPtr &key, SQObjectPtr &out);
  void evalInto(Expr *e, SQObjectPtr &out);
  [[noreturn]] void throwVmError(Node *at, const char *fallback);
  void restoreTop(SQInteger top);

  SQCompilationContext &_ctx;
  SQVM *_vm;
  SQFuncState *_fs;
  CodeGenVisitor *_codegen;
  SQObjectPtr _result;
  SQObjectPtr _thisValue;
};
} // namespace SQCompilation
