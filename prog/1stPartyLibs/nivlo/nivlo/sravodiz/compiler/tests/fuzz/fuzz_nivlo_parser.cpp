// The script parser under libFuzzer. The first input byte chooses whether comments are kept (bit 0) and
// which optional language bits the default word holds (bits 1-5: switch statement, delete operator,
// clone operator, root table, compiler internals forbidden or allowed); the rest is parsed into a kept
// tree in the run's one VM (sq_parsetoast). A checking visitor walks every tree (each child
// of the kind the tree's rules give it), the tree is dumped with and without locations into a counting
// sink, and after each input every VM block it took must have gone back.
#include "fuzzVm.h"
#include <parseapi.h>
#include <sqmem.h>
#include <sqstate.h>
#include <sqvm.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>

namespace
{
using namespace SQCompilation;

// Ends the process so that libFuzzer keeps the input as a crash. A null node is accepted and
// printed as -1 for code, line and column.
[[noreturn]] void fail(const char *what, const Node *n)
{
  fprintf(stderr, "tree invariant broken: %s (op %d at %d:%d)\n", what, n ? int(n->op()) : -1,
    n ? n->lineStart() : -1, n ? n->columnStart() : -1);
  abort();
}

void need(bool ok, const char *what, const Node *n)
{
  if (!ok)
    fail(what, n);
}

// The three kind tests answer false for a null pointer, so one call checks both that a required
// child is there and that it has the right kind; optional children need a null test of their own.
bool is_block(const Node *n) { return n && n->op() == TO_BLOCK; }
bool is_expr(const Node *n) { return n && n->isExpression(); }
// isStatement() is false for declarations, whose codes form a range of their own, so both are
// asked to accept whatever may stand in a block.
bool is_stmt(const Node *n) { return n && (n->isStatement() || n->isDeclaration()); }

// Checks a node's own links by its code, then descends with visitChildren, so a broken child
// pointer is reported on its parent before the walk follows it. Each static_cast relies on the
// code naming the node's real class.
class CheckingVisitor : public Visitor
{
public:
  size_t nodes = 0;
  // Lines count from 1, but a position directive may set the counter to 0 ("#pos:0:5"): only -1 is unset then.
  int32_t firstLine = 1;

  void visitNode(Node *n) override
  {
    ++nodes;
    // A node whose span was never set starts at line -1 and fails under either limit. Blocks are
    // exempt from this check.
    need(n->lineStart() >= firstLine || n->op() == TO_BLOCK, "start line set", n);
    switch (n->op())
    {
    case TO_BLOCK:
      for (Statement *s : static_cast<Block *>(n)->_statements)
        need(is_stmt(s), "block holds statements", n);
      break;
    case TO_IF:
    {
      IfStatement *s = static_cast<IfStatement *>(n);
      need(is_expr(s->_cond) && is_block(s->_thenBranch) && (!s->_elseBranch || is_block(s->_elseBranch)),
        "if: condition and block branches", n);
      break;
    }
    case TO_WHILE:
    case TO_DOWHILE:
    case TO_FOR:
    case TO_FOREACH:
      need(is_block(static_cast<LoopStatement *>(n)->_body), "loop body is a block", n);
      if (n->op() == TO_FOREACH)
      {
        ForeachStatement *f = static_cast<ForeachStatement *>(n);
        need(f->_val && f->_val->op() == TO_VAR && is_expr(f->_container), "foreach value and container", n);
      }
      break;
    case TO_SWITCH:
    {
      SwitchStatement *s = static_cast<SwitchStatement *>(n);
      need(is_expr(s->_expr), "switch value", n);
      for (const SwitchCase &c : s->_cases)
        need(is_expr(c.val) && is_block(c.stmt), "switch case", n);
      break;
    }
    case TO_TRY:
    {
      TryStatement *t = static_cast<TryStatement *>(n);
      need(is_stmt(t->_tryStmt) && !t->_catches.empty(), "try body and catches", n);
      for (const CatchClause &c : t->_catches)
        need(c.exceptionId && is_stmt(c.body), "catch clause", n);
      break;
    }
    case TO_THROW: need(is_expr(static_cast<ThrowStatement *>(n)->_arg), "throw value", n); break;
    case TO_EXPR_STMT: need(is_expr(static_cast<ExprStatement *>(n)->_expr), "expression statement", n); break;
    case TO_IMPORT: need(static_cast<ImportStmt *>(n)->_moduleName != nullptr, "module name", n); break;
    case TO_ID: need(static_cast<Id *>(n)->name() != nullptr, "name", n); break;
    case TO_LITERAL:
    {
      LiteralExpr *l = static_cast<LiteralExpr *>(n);
      // The kind must be tested first: s() asserts that the literal is a string and would end the
      // process on a number.
      need(l->kind() != LK_STRING || l->s() != nullptr, "string literal text", n);
      break;
    }
    case TO_FUNCTION:
    {
      FunctionExpr *f = static_cast<FunctionExpr *>(n);
      // Being a block is not enough: it must also carry the _isBody mark that setBody puts on a
      // function's body.
      need(f->_name && is_block(f->_body) && f->_body->_isBody, "function name and body", n);
      for (ParamDecl *p : f->_parameters)
        need(p && p->op() == TO_PARAM, "parameters", n);
      break;
    }
    case TO_CALL:
      need(is_expr(static_cast<CallExpr *>(n)->_callee), "callee", n);
      for (Expr *a : static_cast<CallExpr *>(n)->_args)
        need(is_expr(a), "arguments", n);
      break;
    case TO_GETFIELD:
      need(is_expr(static_cast<GetFieldExpr *>(n)->_receiver) && static_cast<GetFieldExpr *>(n)->_fieldName,
        "field access", n);
      break;
    case TO_GETSLOT:
      need(is_expr(static_cast<GetSlotExpr *>(n)->_receiver) && is_expr(static_cast<GetSlotExpr *>(n)->_key),
        "slot access", n);
      break;
    case TO_TABLE:
    case TO_CLASS:
      // A class is read through TableExpr as well, so its members obey the table rule: key and
      // value are both non-null expressions.
      for (const TableMember &m : static_cast<TableExpr *>(n)->_members)
        need(is_expr(m.key) && is_expr(m.value), "members", n);
      break;
    case TO_TERNARY:
    {
      TerExpr *t = static_cast<TerExpr *>(n);
      need(is_expr(t->_cond) && is_expr(t->_trueBranch) && is_expr(t->_falseBranch), "ternary", n);
      break;
    }
    case TO_VAR: need(static_cast<VarDecl *>(n)->_name != nullptr, "variable name", n); break;
    case TO_CONST: need(is_expr(static_cast<ConstDecl *>(n)->_value), "constant value", n); break;
    case TO_DESTRUCTURE: need(is_expr(static_cast<DestructuringDecl *>(n)->_initExpr), "destructured value", n); break;
    case TO_ENUM:
      for (const EnumConst &c : static_cast<EnumDecl *>(n)->_consts)
        need(c.id && c.val, "enum member", n);
      break;
    case TO_CODE_BLOCK_EXPR:
      need(is_block(static_cast<CodeBlockExpr *>(n)->_block), "code block", n);
      break;
    default:
      // The remaining operators are recognised by code range, so the order of the TreeOp codes
      // matters here: TO_NULLC to TO_MODEQ have two operands, TO_NOT to TO_PAREN one, and
      // TO_DELETE is tested by itself. Other codes that arrive here get only the start-line check.
      if (TO_NULLC <= n->op() && n->op() <= TO_MODEQ)
        need(is_expr(static_cast<BinExpr *>(n)->_lhs) && is_expr(static_cast<BinExpr *>(n)->_rhs), "operands", n);
      else if ((TO_NOT <= n->op() && n->op() <= TO_PAREN) || n->op() == TO_DELETE)
        need(is_expr(static_cast<UnExpr *>(n)->_arg), "operand", n);
      break;
    }
    n->visitChildren(this);
  }
};

// Sink for sq_dumpast: counts pieces through the size_t that user points to, and aborts on a text
// longer than 255 bytes, its closing zero not counted.
void count_piece(const char *text, void *user)
{
  if (strlen(text) > 255)
  {
    fprintf(stderr, "dump piece over 255 bytes\n");
    abort();
  }
  ++*static_cast<size_t *>(user);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size < 1)
    return 0;
  const uint8_t mode = data[0];
  // Entry i belongs to mode bit i + 1, as bit 0 is taken by the comments. For mode 0x0B, bit 0
  // keeps comments, bits 1 and 3 pick 0x10 and 0x8, and word becomes 0x18.
  static const uint64_t optional_bits[] = {0x10, 0x4, 0x8, 0x1, 0x2000};
  uint64_t word = 0;
  for (int i = 0; i < 5; ++i)
    if (mode & (2u << i))
      word |= optional_bits[i];
  const std::string source((const char *)data + 1, size - 1);

  fuzzvm::run(fuzzvm::vm(), "the parse", [&](SQVM *v) {
    SQSharedState *ss = v->_sharedstate;
    SQAllocContextT *alloc = ss->_alloc_ctx;
    // Set for every input, since the shared state outlives it and would otherwise still hold the
    // word of the input before.
    ss->_default_lang_features = word;
    {
      SqASTData *ast = sq_parsetoast(v, source.data(), SQInteger(source.size()), "fuzz.nut", (mode & 1) != 0, SQFalse);
      if (ast)
      {
        CheckingVisitor check;
        if (source.find("pos:") != std::string::npos)
          check.firstLine = 0;
        ast->root->visit(&check);
        size_t pieces = 0;
        sq_dumpast(nullptr, ast, false, &count_piece, &pieces);
        sq_dumpast(nullptr, ast, true, &count_piece, &pieces);
        if (pieces < check.nodes)
        {
          fprintf(stderr, "the dump printed fewer pieces than the tree has nodes\n");
          abort();
        }
        int32_t count = 0;
        tagSQModuleImport *imports = nullptr;
        if (!AstGetImports(alloc, ast, &count, &imports))
          abort();
        AstFreeImports(alloc, count, imports);
        sq_releaseASTData(v, ast);
      }
      // Stands outside the branch for a parsed tree, so a source that failed to parse must also
      // leave the word as it was set above.
      if (ss->_default_lang_features != word)
      {
        fprintf(stderr, "the parse changed the VM's default word\n");
        abort();
      }
    }
  });
  return 0;
}
