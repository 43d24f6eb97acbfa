// Two small scans of the code generator over a subtree: whether a function literal is guaranteed pure, and
// whether function literals in a loop body capture the loop's variables.
#pragma once
#include "ast.h"
#include <stdint.h>
#include <string.h>

struct SQFuncState;

namespace SQCompilation
{
// A function literal is guaranteed pure when its body neither yields nor throws and names no local or outer
// variable of the function that compiles the examined expression.
class GuaranteedPurityCheckVisitor : public Visitor
{
public:
  explicit GuaranteedPurityCheckVisitor(SQFuncState *fs) : _fs(fs) {}

  void visitNode(Node *node) override
  {
    if (isPure)
      node->visitChildren(this);
  }
  void visitYieldStatement(YieldStatement *) override { isPure = false; }
  void visitThrowStatement(ThrowStatement *) override { isPure = false; }
  void visitId(Id *id) override;

  SQFuncState *_fs;
  bool isPure = true;
};

// Sets `found` when an identifier inside a function literal (at any depth) equals one of the two names.
class CaptureScanVisitor : public Visitor
{
public:
  CaptureScanVisitor(const char *name1, const char *name2) : _name1(name1), _name2(name2)
  {
    for (const char *n : {name1, name2})
      if (n && *n)
        _filter |= uint64_t(1) << (uint8_t(*n) & 63);
  }

  void visitNode(Node *node) override
  {
    if (!found)
      node->visitChildren(this);
  }
  void visitFunctionExpr(FunctionExpr *fn) override
  {
    if (found)
      return;
    _level++;
    fn->visitChildren(this);
    _level--;
  }
  void visitId(Id *id) override
  {
    const char *n = id->name();
    if (found || _level < 1 || !n || !(_filter & (uint64_t(1) << (uint8_t(*n) & 63))))
      return;
    if ((_name1 && strcmp(n, _name1) == 0) || (_name2 && strcmp(n, _name2) == 0))
      found = true;
  }

  bool found = false;

private:
  int _level = 0;
  const char *_name1;
  const char *_name2;
  uint64_t _filter = 0;
};
} // namespace SQCompilation
