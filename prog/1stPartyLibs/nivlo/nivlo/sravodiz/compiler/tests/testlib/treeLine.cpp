/*
 * Prints a syntax tree as one line of text and parses sources to get such trees. LineWriter walks
 * the nodes recursively, casting each by its operation code and appending to one string, while the
 * flag first decides where a comma goes. ParseHarness sets up a VM, arena, context and parser,
 * keeps the error of a failed parse and checks at teardown that the block counts return to their
 * earlier values. parse_line joins the two: it gives the tree's line or, on failure, the error's
 * message and place.
 */
#include "treeLine.h"
#include "tokenLister.h"
#include <gtest/gtest.h>
#include <nivlo/sqmemtrace.h>
#include <sqmem.h>
#include <sqstate.h>
#include <sqvm.h>
#include <stdio.h>

namespace sqtest
{
using namespace SQCompilation;

namespace
{
class LineWriter
{
public:
  std::string out;

  // Appends n and, through item, its children. Leaves return from the first switch, other nodes
  // print a name and then their children in parentheses. The casts trust op(), so a node whose
  // code does not match its class must not come here.
  void node(const Node *n)
  {
    // A missing child prints as "-" so that those after it keep their places.
    if (!n)
    {
      out += "-";
      return;
    }
    const TreeOp op = n->op();
    switch (op)
    {
    case TO_ID: out += "ID "; out += static_cast<const Id *>(n)->name(); return;
    case TO_LITERAL: literal(static_cast<const LiteralExpr *>(n)); return;
    case TO_BASE: out += "BASE"; return;
    case TO_ROOT_TABLE_ACCESS: out += "ROOT_TABLE"; return;
    case TO_BREAK: out += "BREAK"; return;
    case TO_CONTINUE: out += "CONTINUE"; return;
    case TO_EMPTY: out += "EMPTY"; return;
    default: break;
    }
    if (op == TO_BLOCK && static_cast<const Block *>(n)->_isRoot)
      out += "ROOT";
    else
      out += sq_tree_op_names[op];
    switch (op)
    {
    case TO_BLOCK:
    {
      const Block *b = static_cast<const Block *>(n);
      open();
      for (const Statement *s : b->_statements)
        item(s);
      close();
      return;
    }
    case TO_IF:
    {
      const IfStatement *s = static_cast<const IfStatement *>(n);
      // The comma operator runs these from left to right, so the output order is the written
      // order.
      open(), item(s->_cond), item(s->_thenBranch);
      if (s->_elseBranch)
        item(s->_elseBranch);
      close();
      return;
    }
    case TO_WHILE:
    {
      const WhileStatement *s = static_cast<const WhileStatement *>(n);
      open(), item(s->_cond), item(s->_body), close();
      return;
    }
    case TO_DOWHILE:
    {
      const DoWhileStatement *s = static_cast<const DoWhileStatement *>(n);
      open(), item(s->_body), item(s->_cond), close();
      return;
    }
    case TO_FOR:
    {
      const ForStatement *s = static_cast<const ForStatement *>(n);
      // Four entries in every case: a for without init, condition and modifier and with an empty
      // body prints (-, -, -, EMPTY).
      open(), item(s->_init), item(s->_cond), item(s->_modifier), item(s->_body), close();
      return;
    }
    case TO_FOREACH:
    {
      const ForeachStatement *s = static_cast<const ForeachStatement *>(n);
      open(), item(s->_idx), item(s->_val), item(s->_container), item(s->_body), close();
      return;
    }
    case TO_SWITCH:
    {
      const SwitchStatement *s = static_cast<const SwitchStatement *>(n);
      open(), item(s->_expr);
      for (const SwitchCase &c : s->_cases)
      {
        // node, not item, since sep has already run for the whole entry and a comma must not
        // follow the label.
        sep(), out += "CASE ", node(c.val), out += ": ", node(c.stmt);
      }
      if (s->_defaultCase.stmt)
        sep(), out += "DEFAULT: ", node(s->_defaultCase.stmt);
      close();
      return;
    }
    case TO_TRY:
    {
      const TryStatement *s = static_cast<const TryStatement *>(n);
      open(), item(s->_tryStmt);
      for (const CatchClause &c : s->_catches)
      {
        sep(), out += "CATCH ";
        // A clause without a type prints just the variable, as in "CATCH e: EMPTY"; with a type it
        // is "CATCH T e: EMPTY".
        if (c.exceptionType)
          out += c.exceptionType->name(), out += " ";
        out += c.exceptionId->name(), out += ": ", node(c.body);
      }
      close();
      return;
    }
    case TO_RETURN:
    case TO_YIELD:
    case TO_THROW:
    {
      const TerminateStatement *s = static_cast<const TerminateStatement *>(n);
      if (op == TO_RETURN && static_cast<const ReturnStatement *>(s)->_isLambdaReturn)
        out += " lambda";
      if (s->_arg)
        open(), item(s->_arg), close();
      return;
    }
    case TO_EXPR_STMT: open(), item(static_cast<const ExprStatement *>(n)->_expr), close(); return;
    case TO_DIRECTIVE:
    {
      const DirectiveStmt *d = static_cast<const DirectiveStmt *>(n);
      char buf[64];
      snprintf(buf, sizeof(buf), "(set 0x%x, clear 0x%x%s)", d->_setFlags, d->_clearFlags,
        d->_applyToDefault ? ", default" : "");
      out += buf;
      return;
    }
    case TO_IMPORT:
    {
      const ImportStmt *s = static_cast<const ImportStmt *>(n);
      open(), out += quote_bytes(s->_moduleName);
      if (s->_moduleAlias)
        out += " as ", out += s->_moduleAlias;
      char buf[48];
      snprintf(buf, sizeof(buf), " @%d/%d", s->_nameColumn, s->_aliasColumn);
      out += buf;
      first = false;
      for (const SQModuleImportSlot &slot : s->_slots)
      {
        sep(), out += slot.name;
        if (slot.alias)
          out += " as ", out += slot.alias;
        snprintf(buf, sizeof(buf), " @%d:%d", slot.line, slot.column);
        out += buf;
      }
      close();
      return;
    }
    case TO_COMMA:
    {
      open();
      for (const Expr *e : static_cast<const CommaExpr *>(n)->_expressions)
        item(e);
      close();
      return;
    }
    case TO_CODE_BLOCK_EXPR: open(), item(static_cast<const CodeBlockExpr *>(n)->_block), close(); return;
    case TO_INC:
    {
      const IncExpr *e = static_cast<const IncExpr *>(n);
      // Only the sign of _diff shows. A prefix increment of x ends up as (pre+1, ID x).
      open(), out += e->_form == IF_PREFIX ? "pre" : "post", out += e->_diff > 0 ? "+1" : "-1", first = false;
      item(e->_arg);
      close();
      return;
    }
    case TO_ARRAY:
    {
      open();
      for (const Expr *e : static_cast<const ArrayExpr *>(n)->_initializers)
        item(e);
      close();
      return;
    }
    case TO_TABLE:
    case TO_CLASS:
    {
      // A class is read as a table for its docstring and members; only the base needs ClassExpr.
      const TableExpr *t = static_cast<const TableExpr *>(n);
      open();
      if (op == TO_CLASS)
      {
        const ClassExpr *c = static_cast<const ClassExpr *>(n);
        if (c->_classBase)
          out += "base ", node(c->_classBase), first = false;
      }
      if (t->_docObject.docString)
        sep(), out += "doc ", out += quote_bytes(t->_docObject.docString);
      for (const TableMember &m : t->_members)
      {
        sep();
        if (m.flags & TMF_STATIC)
          out += "static ";
        // A computed key prints in brackets, a JSON key as a full node followed by ": ", and a
        // plain key as its bare string, so a plain key has to be a string literal.
        if (m.flags & TMF_DYNAMIC_KEY)
          out += "[", node(m.key), out += "]";
        else if (m.flags & TMF_JSON)
          node(m.key);
        else
          out += static_cast<const LiteralExpr *>(m.key)->s();
        out += (m.flags & TMF_JSON) ? ": " : " = ", node(m.value);
      }
      close();
      return;
    }
    case TO_FUNCTION:
    {
      const FunctionExpr *f = static_cast<const FunctionExpr *>(n);
      open(), out += f->_name;
      if (f->_isLambda)
        out += " lambda";
      if (f->_isAsync)
        out += " async";
      if (f->_isPure)
        out += " pure";
      if (f->_isNodiscard)
        out += " nodiscard";
      if (f->_isVararg)
        out += " vararg";
      mask(f->_resultTypeMask, " ->");
      if (f->_docObject.docString)
        out += " doc ", out += quote_bytes(f->_docObject.docString);
      first = false;
      for (const ParamDecl *p : f->_parameters)
        item(p);
      item(f->_body);
      close();
      return;
    }
    case TO_GETFIELD:
    {
      const GetFieldExpr *e = static_cast<const GetFieldExpr *>(n);
      if (e->_isNullable)
        out += "?";
      open(), item(e->_receiver), sep(), out += e->_isTypeMethod ? ".$" : ".", out += e->_fieldName, close();
      return;
    }
    case TO_GETSLOT:
    {
      const GetSlotExpr *e = static_cast<const GetSlotExpr *>(n);
      if (e->_isNullable)
        out += "?";
      open(), item(e->_receiver), item(e->_key), close();
      return;
    }
    case TO_CALL:
    {
      const CallExpr *e = static_cast<const CallExpr *>(n);
      if (e->_isNullable)
        out += "?";
      open(), item(e->_callee);
      for (const Expr *a : e->_args)
        item(a);
      close();
      return;
    }
    case TO_TERNARY:
    {
      const TerExpr *e = static_cast<const TerExpr *>(n);
      open(), item(e->_cond), item(e->_trueBranch), item(e->_falseBranch), close();
      return;
    }
    case TO_VAR:
    case TO_PARAM:
    {
      // Name, type mask and initial value come from the shared base; the rest depends on which of
      // the two it is. A let v with the full type mask and value 7 gives (let v, INT 7).
      const ValueDecl *d = static_cast<const ValueDecl *>(n);
      open();
      if (op == TO_VAR)
      {
        const VarDecl *v = static_cast<const VarDecl *>(n);
        out += v->_isAssignable ? "local " : "let ";
        if (v->_isDestructured)
          out += "field ";
      }
      else if (static_cast<const ParamDecl *>(n)->_isVararg)
        out += "... ";
      out += d->_name;
      mask(d->_typeMask, ":");
      first = false;
      if (d->_expr)
        item(d->_expr);
      if (op == TO_PARAM && static_cast<const ParamDecl *>(n)->_destructuring)
        item(static_cast<const ParamDecl *>(n)->_destructuring);
      close();
      return;
    }
    case TO_CONST:
    {
      const ConstDecl *d = static_cast<const ConstDecl *>(n);
      open(), out += d->_isGlobal ? "global " : "", out += d->_name, first = false, item(d->_value), close();
      return;
    }
    case TO_DECL_GROUP:
    case TO_DESTRUCTURE:
    {
      // A destructuring is a group with a kind in front and its source expression at the end, so
      // both share the loop over _decls.
      const DeclGroup *g = static_cast<const DeclGroup *>(n);
      open();
      if (op == TO_DESTRUCTURE)
        out += static_cast<const DestructuringDecl *>(n)->_destructType == DT_TABLE ? "{}" : "[]", first = false;
      for (const VarDecl *v : g->_decls)
        item(v);
      if (op == TO_DESTRUCTURE)
        item(static_cast<const DestructuringDecl *>(n)->_initExpr);
      close();
      return;
    }
    case TO_ENUM:
    {
      const EnumDecl *d = static_cast<const EnumDecl *>(n);
      open(), out += d->_isGlobal ? "global " : "", out += d->_name, first = false;
      for (const EnumConst &c : d->_consts)
        sep(), out += c.id, out += " = ", node(c.val);
      close();
      return;
    }
    default: break;
    }
    // The rest goes by code range. Whatever is neither handled above nor in the binary range is
    // read as UnExpr, so a new kind of node needs its own case before this point.
    if (TO_NULLC <= op && op <= TO_MODEQ)
    {
      const BinExpr *e = static_cast<const BinExpr *>(n);
      open(), item(e->_lhs), item(e->_rhs), close();
    }
    else
    {
      const UnExpr *e = static_cast<const UnExpr *>(n);
      open(), item(e->_arg), close();
    }
  }

private:
  bool first = true;

  void open()
  {
    out += "(";
    first = true;
  }
  void close()
  {
    out += ")";
    first = false;
  }
  void sep()
  {
    if (!first)
      out += ", ";
    first = false;
  }
  // For two Ids a and b, open sets first, the first sep writes nothing and the second writes the
  // comma: (ID a, ID b).
  void item(const Node *n)
  {
    sep();
    // A nested node may open its own parenthesis and change first, so the value for this level,
    // false after sep, is put back.
    const bool saved = first;
    node(n);
    first = saved;
  }
  void mask(uint32_t m, const char *prefix)
  {
    // The full mask prints nothing, so only a narrowed type shows: 0x5 with prefix ":" prints
    // ":0x5".
    if (m == ~0u)
      return;
    char buf[32];
    snprintf(buf, sizeof(buf), "%s0x%x", prefix, m);
    out += buf;
  }
  void literal(const LiteralExpr *l)
  {
    char buf[64];
    switch (l->kind())
    {
    // Passes the stored length, so zero bytes inside the text are kept, and returns early because
    // the result need not fit buf.
    case LK_STRING: out += "STR ", out += quote_bytes(std::string_view(l->s(), l->_length)); return;
    case LK_INT: snprintf(buf, sizeof(buf), "INT %lld", (long long)l->i()); break;
    // %g keeps six significant digits, so 1234567.0 prints as 1.23457e+06.
    case LK_FLOAT: snprintf(buf, sizeof(buf), "FLOAT %g", double(l->f())); break;
    case LK_BOOL: snprintf(buf, sizeof(buf), "BOOL %s", l->b() ? "true" : "false"); break;
    case LK_NULL: snprintf(buf, sizeof(buf), "NULL"); break;
    }
    out += buf;
  }
};
} // namespace

std::string tree_line(const Node *node)
{
  LineWriter w;
  w.node(node);
  return w.out;
}

// The arena, comments, context and parser are made in the body, after blocksAtStart is read, so
// teardown can expect the count to return to it.
ParseHarness::ParseHarness(std::string_view src, bool keepComments, const char *sourceName, uint64_t defaultFlags) :
  source(src),
  blocksBeforeVm(sqmemtrace::mem_cur_ptrs.load()),
  vm(sq_open(1024)),
  alloc(vm->_sharedstate->_alloc_ctx),
  ss(vm->_sharedstate),
  recorder(vm),
  blocksAtStart(sqmemtrace::mem_cur_ptrs.load())
{
  // Set before the context and parser exist, so it holds for whatever they read while being built.
  // It belongs to this harness's own VM.
  ss->_default_lang_features = defaultFlags;
  arena = new Arena(alloc, "AST");
  if (keepComments)
    comments = new Comments(alloc);
  ctx = new SQCompilationContext(recorder.host(), nullptr, sourceName, source.data(), source.size(), comments, true);
  parser = new SQParser(vm, source.data(), source.size(), sourceName, arena, *ctx, comments);
}

ParseHarness::~ParseHarness()
{
  // The parser goes before the objects it was given. The arena holds the tree, so a root from
  // parse is gone once the harness is.
  delete parser;
  delete ctx;
  delete comments;
  delete arena;
  vm->_lasterror.Null();
  EXPECT_EQ(sqmemtrace::mem_cur_ptrs.load(), blocksAtStart) << "the parse left VM blocks behind";
  sq_close(vm);
  EXPECT_EQ(sqmemtrace::mem_cur_ptrs.load(), blocksBeforeVm) << "the VM left blocks behind";
}

RootBlock *ParseHarness::parse()
{
  RootBlock *root = parser->parse();
  if (!root)
  {
    // Filled before the search, so err has a value after a failed parse even if no error was
    // recorded.
    err.emplace();
    // No early exit: each error overwrites the one before, so the last recorded one is kept.
    for (const DiagRecord &d : recorder.diags)
      if (d.isError)
      {
        err->message = d.message.compare(0, 7, "ERROR: ") == 0 ? d.message.substr(7) : d.message;
        err->line = d.line;
        err->column = d.column;
        err->width = d.width;
      }
  }
  return root;
}

std::vector<std::string> ParseHarness::warnings() const
{
  std::vector<std::string> out;
  for (const DiagRecord &d : recorder.diags)
    if (!d.isError)
    {
      char buf[64];
      snprintf(buf, sizeof(buf), "w%d %s @%d:%d w%d: ", d.intId, d.textId.c_str(), d.line, d.column, d.width);
      // Only the head goes through the fixed buffer; the message is joined as a string and may be
      // of any length.
      out.push_back(buf + d.message);
    }
  return out;
}

std::string parse_line(std::string_view source, uint64_t defaultFlags)
{
  // The tree is turned into text while h, which owns its arena, is still alive.
  ParseHarness h(source, false, "test.nut", defaultFlags);
  RootBlock *root = h.parse();
  if (root)
    return tree_line(root);
  char buf[64];
  snprintf(buf, sizeof(buf), " @%d:%d w%d", h.error()->line, h.error()->column, h.error()->width);
  return "error: " + h.error()->message + buf;
}
} // namespace sqtest
