/*
 * Prints a syntax tree as indented text by walking the whole tree twice. The first walk prints
 * nothing and only records the depth of each line in _lineDepths; the second looks ahead in that
 * list to learn whether a line has a later sibling, and so which connector to draw. Both walks run
 * the same visitNode code and must produce the same lines in the same order, or the recorded
 * depths stop matching _lineIndex. A line is started by writeIndentedFmtString, which goes through
 * indent, and may be continued by writeFmtString. Text leaves through the caller's callback in
 * pieces, so one line can take several calls.
 */
#include "astdump.h"
#include "sqtypeparser.h"
#include <stdio.h>
#include <string.h>

namespace SQCompilation
{
namespace
{
// Names in the switch win over the text of treeopStr. A null from treeopStr becomes a fixed
// placeholder, so the result can go straight into a %s.
const char *op_text(TreeOp op)
{
  switch (op)
  {
  case TO_IN: return "IN";
  case TO_INSTANCEOF: return "INSTANCEOF";
  case TO_TYPEOF: return "TYPEOF";
  case TO_STATIC_MEMO: return "STATIC_MEMO";
  case TO_INLINE_CONST: return "INLINE_CONST";
  case TO_RESUME: return "RESUME";
  case TO_AWAIT: return "AWAIT";
  case TO_CLONE: return "CLONE";
  case TO_PAREN: return "(";
  case TO_DELETE: return "DELETE";
  default: break;
  }
  const char *s = treeopStr(op);
  return s ? s : "<UNKNOWN_OP>";
}

// A formatted piece goes out through a 256-byte buffer: longer pieces are cut after 255 bytes.
constexpr size_t PIECE_BUFFER = 256;
} // namespace

// The user pointer is not examined here, only handed back as the second argument of each callback
// call.
IndentedTreeRenderer::IndentedTreeRenderer(SQAstPrintFn printFn, void *user, bool printLocations) :
  _printFn(printFn), _userPointer(user), _printLocations(printLocations)
{}

// A connector depends on lines that come later, so the tree is measured before it is printed.
// Depth and line index return to 0 in between, so that the printing walk starts over at the first
// recorded depth. The callback must not change the tree, because the second walk has to repeat the
// first.
void IndentedTreeRenderer::render(Node *root)
{
  _measuring = true;
  _depth = 0;
  root->visit(this);
  _measuring = false;
  _depth = 0;
  _lineIndex = 0;
  root->visit(this);
}

// The buffer is on the stack, so the callback has to use or copy the text before it returns.
void IndentedTreeRenderer::vwrite(const char *format, va_list args)
{
  char buf[PIECE_BUFFER];
  vsnprintf(buf, sizeof(buf), format, args);
  _printFn(buf, _userPointer);
}

// Draws two characters for each level from 1 to n. The counter of a level tells how many lines
// remain up to and including the last sibling there, with the current line counted; 0 means that
// the level has nothing left to connect.
void IndentedTreeRenderer::emitPrefix(int32_t n)
{
  // The connectors of one line, flushed in pieces of the same size as formatted text.
  char buf[PIECE_BUFFER];
  size_t used = 0;
  for (int32_t i = 0; i < n; ++i)
  {
    // With 2 or more a sibling still follows: the line's own level, the last one drawn, gets the
    // branch and outer levels get the bar alone. A counter is 1 only on the line of the last
    // sibling itself, so the closing corner needs no test of the level.
    const int32_t c = _levelCounters[size_t(i) + 1];
    const char *two = c >= 2 ? (i == n - 1 ? "|-" : "| ") : c == 1 ? "`-" : "  ";
    // Keeps one byte for the terminator. Since used grows by 2, the flush comes at 254 characters,
    // which is 127 levels; a line of depth 130 goes out as 127 levels and then 3.
    if (used + 2 >= sizeof(buf))
    {
      buf[used] = 0;
      _printFn(buf, _userPointer);
      used = 0;
    }
    buf[used++] = two[0];
    buf[used++] = two[1];
  }
  if (used)
  {
    buf[used] = 0;
    _printFn(buf, _userPointer);
  }
  // This line is now used up at each level it lies under. Counting down after drawing makes the
  // value reach 1 exactly on the last sibling's line; counters at 0 stay there.
  for (int32_t i = 1; i <= n; ++i)
    if (_levelCounters[size_t(i)] > 0)
      --_levelCounters[size_t(i)];
}

// Called once at the start of each line in both walks. For lines of depth 0, 1, 2, 1 the second
// line sets the counter of level 1 to 3 and draws a branch, the third finds 2 there and draws a
// bar followed by blanks, and the fourth finds 1 and draws the corner.
void IndentedTreeRenderer::indent()
{
  const int32_t n = int32_t(_depth);
  if (_measuring)
  {
    _lineDepths.push_back(n);
    return;
  }
  if (n > 0)
  {
    // Levels count from 1 and slot 0 is not used, hence n + 1 entries.
    while (_levelCounters.size() < size_t(n) + 1)
      _levelCounters.push_back(0);
    if (_lineIndex == 0 || _lineDepths[_lineIndex - 1] < n)
    {
      size_t last = _lineIndex;
      // The scan ends at the first shallower line, where the parent's subtree ends, so a line of
      // the same depth under another parent is not taken for a sibling.
      for (size_t i = _lineIndex; i < _lineDepths.size() && _lineDepths[i] >= n; ++i)
        if (_lineDepths[i] == n)
          last = i;
      _levelCounters[size_t(n)] = last == _lineIndex ? 0 : int32_t(last - _lineIndex + 1);
    }
    emitPrefix(n);
  }
  ++_lineIndex;
}

// Starts a new line. The indent call must come before the measuring test, since it is what records
// the depth in the first walk.
void IndentedTreeRenderer::writeIndentedFmtString(const char *format, ...)
{
  indent();
  if (_measuring)
    return;
  va_list args;
  va_start(args, format);
  vwrite(format, args);
  va_end(args);
}

// Continues a line already started. It records no depth, so a line built from several pieces still
// counts once.
void IndentedTreeRenderer::writeFmtString(const char *format, ...)
{
  if (_measuring)
    return;
  va_list args;
  va_start(args, format);
  vwrite(format, args);
  va_end(args);
}

// The result points into a buffer shared by all calls, so a single format call may use it only
// once; a second call would overwrite the first text.
const char *IndentedTreeRenderer::typeText(uint32_t mask)
{
  sq_stringify_type_mask(_typeBuffer, sizeof(_typeBuffer), mask);
  return _typeBuffer;
}

// The depth is restored after the visit, so siblings visited in turn all start from the same
// level.
void IndentedTreeRenderer::visitChild(Node *node)
{
  ++_depth;
  node->visit(this);
  --_depth;
}

// A label line one level deeper, then the child one level below the label.
void IndentedTreeRenderer::child(const char *label, Node *node)
{
  ++_depth;
  writeIndentedFmtString("%s\n", label);
  visitChild(node);
  --_depth;
}

// Picks the concrete class from the op code alone, so the code must match the object's real class
// for the casts to hold. The node's own line is written at the current depth, and whatever belongs
// to it goes at least one level deeper.
void IndentedTreeRenderer::visitNode(Node *node)
{
  // The location text is kept in a member that the visit of a child overwrites, so each case must
  // print loc in its header line before it visits children. The longest text for two 32-bit
  // numbers is 27 characters, which fits the 32 bytes.
  if (_printLocations && !_measuring)
    snprintf(_locationBuffer, sizeof(_locationBuffer), "  [%d:%d]", node->lineStart(), node->columnStart());
  else
    _locationBuffer[0] = 0;
  const char *loc = _locationBuffer;
  const TreeOp op = node->op();
  switch (op)
  {
  case TO_BLOCK:
  {
    Block *b = static_cast<Block *>(node);
    writeIndentedFmtString("Block isRoot = %d, isBody = %d%s\n", int(b->_isRoot), int(b->_isBody), loc);
    for (Statement *s : b->_statements)
      visitChild(s);
    return;
  }
  case TO_IF:
  {
    IfStatement *s = static_cast<IfStatement *>(node);
    writeIndentedFmtString("IfStatement%s\n", loc);
    child("Condition", s->_cond);
    child("ThenBranch", s->_thenBranch);
    if (s->_elseBranch)
      child("ElseBranch", s->_elseBranch);
    return;
  }
  case TO_WHILE:
  {
    WhileStatement *s = static_cast<WhileStatement *>(node);
    writeIndentedFmtString("WhileStatement%s\n", loc);
    child("Condition", s->_cond);
    child("Body", s->_body);
    return;
  }
  case TO_DOWHILE:
  {
    DoWhileStatement *s = static_cast<DoWhileStatement *>(node);
    writeIndentedFmtString("DoWhileStatement%s\n", loc);
    child("Body", s->_body);
    child("Condition", s->_cond);
    return;
  }
  case TO_FOR:
  {
    ForStatement *s = static_cast<ForStatement *>(node);
    writeIndentedFmtString("ForStatement%s\n", loc);
    // The three header parts are optional, and an absent one gets no line; the body is required.
    if (s->_init)
      child("Initializer", s->_init);
    if (s->_cond)
      child("Condition", s->_cond);
    if (s->_modifier)
      child("Modifier", s->_modifier);
    child("Body", s->_body);
    return;
  }
  case TO_FOREACH:
  {
    ForeachStatement *s = static_cast<ForeachStatement *>(node);
    writeIndentedFmtString("ForeachStatement%s\n", loc);
    if (s->_idx)
      child("IndexVariable", s->_idx);
    child("ValueVariable", s->_val);
    child("Container", s->_container);
    child("Body", s->_body);
    return;
  }
  case TO_SWITCH:
  {
    SwitchStatement *s = static_cast<SwitchStatement *>(node);
    writeIndentedFmtString("SwitchStatement%s\n", loc);
    child("Expression", s->_expr);
    int index = 0;
    for (const SwitchCase &c : s->_cases)
    {
      // Cases are plain structs, not nodes, so their level is opened by hand. With the switch at
      // depth 0, the case line is at 1, its Value label at 2 and the value expression at 3.
      ++_depth;
      writeIndentedFmtString("Case #%d\n", ++index);
      child("Value", c.val);
      child("Body", c.stmt);
      --_depth;
    }
    if (s->_defaultCase.stmt)
      child("Default", s->_defaultCase.stmt);
    return;
  }
  case TO_RETURN:
  case TO_YIELD:
  case TO_THROW:
  {
    TerminateStatement *s = static_cast<TerminateStatement *>(node);
    writeIndentedFmtString("%s%s\n",
      op == TO_RETURN ? "ReturnStatement" : op == TO_YIELD ? "YieldStatement" : "ThrowStatement", loc);
    if (s->_arg)
      visitChild(s->_arg);
    return;
  }
  case TO_TRY:
  {
    TryStatement *s = static_cast<TryStatement *>(node);
    writeIndentedFmtString("TryStatement%s\n", loc);
    child("TryBlock", s->_tryStmt);
    for (const CatchClause &c : s->_catches)
    {
      // The type and the variable of a clause are shown by name in its line instead of being
      // visited, and a clause without a type leaves the type part out.
      ++_depth;
      if (c.exceptionType)
        writeIndentedFmtString("CatchBlock type = '%s' exceptionId = '%s'\n", c.exceptionType->name(),
          c.exceptionId->name());
      else
        writeIndentedFmtString("CatchBlock exceptionId = '%s'\n", c.exceptionId->name());
      visitChild(c.body);
      --_depth;
    }
    return;
  }
  case TO_BREAK: writeIndentedFmtString("BreakStatement%s\n", loc); return;
  case TO_CONTINUE: writeIndentedFmtString("ContinueStatement%s\n", loc); return;
  case TO_EMPTY: writeIndentedFmtString("EmptyStatement%s\n", loc); return;
  case TO_DIRECTIVE: writeIndentedFmtString("DirectiveStmt%s\n", loc); return;
  case TO_EXPR_STMT:
    writeIndentedFmtString("ExprStatement%s\n", loc);
    visitChild(static_cast<ExprStatement *>(node)->_expr);
    return;
  case TO_IMPORT:
  {
    ImportStmt *s = static_cast<ImportStmt *>(node);
    // The line is put together from up to three pieces; only the first goes through indent, and
    // the newline comes with the last.
    writeIndentedFmtString("ImportStmt module '%s'", s->_moduleName);
    if (s->_moduleAlias)
      writeFmtString(" as '%s'", s->_moduleAlias);
    writeFmtString("%s\n", loc);
    ++_depth;
    for (const SQModuleImportSlot &slot : s->_slots)
    {
      writeIndentedFmtString("'%s'", slot.name);
      if (slot.alias)
        writeFmtString(" as '%s'", slot.alias);
      writeFmtString("\n");
    }
    --_depth;
    return;
  }
  case TO_ID: writeIndentedFmtString("Id '%s'%s\n", static_cast<Id *>(node)->name(), loc); return;
  case TO_COMMA:
  {
    writeIndentedFmtString("CommaExpr%s\n", loc);
    int index = 0;
    for (Expr *e : static_cast<CommaExpr *>(node)->_expressions)
    {
      // Labels count from 1. The buffer has ample room: the fixed text takes 12 characters and a
      // positive int at most 10 digits.
      char label[32];
      snprintf(label, sizeof(label), "Expression #%d", ++index);
      child(label, e);
    }
    return;
  }
  case TO_CODE_BLOCK_EXPR:
    writeIndentedFmtString("CodeBlockExpr%s\n", loc);
    visitChild(static_cast<CodeBlockExpr *>(node)->_block);
    return;
  case TO_LITERAL:
  {
    LiteralExpr *l = static_cast<LiteralExpr *>(node);
    switch (l->kind())
    {
    case LK_STRING: writeIndentedFmtString("LiteralExpr LK_STRING \"%s\"%s\n", l->s(), loc); return;
    // The casts here and for floats make the argument match the format whatever width the literal
    // type has.
    case LK_INT: writeIndentedFmtString("LiteralExpr LK_INT %lld%s\n", (long long)l->i(), loc); return;
    case LK_FLOAT: writeIndentedFmtString("LiteralExpr LK_FLOAT %f%s\n", double(l->f()), loc); return;
    case LK_BOOL: writeIndentedFmtString("LiteralExpr LK_BOOL %s%s\n", l->b() ? "true" : "false", loc); return;
    case LK_NULL: writeIndentedFmtString("LiteralExpr LK_NULL%s\n", loc); return;
    }
    writeIndentedFmtString("LiteralExpr <UNKNOWN_LITERAL>%s\n", loc);
    return;
  }
  case TO_BASE: writeIndentedFmtString("BaseExpr%s\n", loc); return;
  case TO_ROOT_TABLE_ACCESS: writeIndentedFmtString("RootTableAccessExpr%s\n", loc); return;
  case TO_INC:
  {
    IncExpr *e = static_cast<IncExpr *>(node);
    // Only the sign of _diff is shown, so the size of the step does not appear in the dump.
    writeIndentedFmtString("IncExpr %s '%s'%s\n", e->_form == IF_PREFIX ? "IF_PREFIX" : "IF_POSTFIX",
      e->_diff >= 0 ? "++" : "--", loc);
    visitChild(e->_arg);
    return;
  }
  case TO_ARRAY:
  {
    writeIndentedFmtString("ArrayExpr%s\n", loc);
    int index = 0;
    for (Expr *e : static_cast<ArrayExpr *>(node)->_initializers)
    {
      char label[32];
      snprintf(label, sizeof(label), "Element #%d", ++index);
      child(label, e);
    }
    return;
  }
  case TO_TABLE:
  {
    writeIndentedFmtString("TableExpr%s\n", loc);
    for (const TableMember &m : static_cast<TableExpr *>(node)->_members)
    {
      ++_depth;
      writeIndentedFmtString("Field\n");
      child("Key", m.key);
      child("Value", m.value);
      --_depth;
    }
    return;
  }
  case TO_CLASS:
  {
    ClassExpr *c = static_cast<ClassExpr *>(node);
    writeIndentedFmtString("ClassExpr%s\n", loc);
    if (c->_classKey)
      child("Key", c->_classKey);
    else
    {
      ++_depth;
      writeIndentedFmtString("Key: <anonymous>\n");
      --_depth;
    }
    if (c->_classBase)
      child("Base", c->_classBase);
    ++_depth;
    writeIndentedFmtString("Members\n");
    for (const TableMember &m : c->_members)
      visitChild(m.value);
    --_depth;
    return;
  }
  case TO_FUNCTION:
  {
    FunctionExpr *f = static_cast<FunctionExpr *>(node);
    // A null name and an empty one both count as anonymous.
    writeIndentedFmtString("%s name = '%s', pure = %d, nodiscard = %d, resultType = '%s'%s\n",
      f->_isLambda ? "FunctionExpr 'lambda'" : "FunctionExpr", (f->_name && f->_name[0]) ? f->_name : "<anonymous>",
      int(f->_isPure), int(f->_isNodiscard), typeText(f->_resultTypeMask), loc);
    ++_depth;
    writeIndentedFmtString("Parameters count = %d\n", int(f->_parameters.size()));
    ++_depth;
    int index = 0;
    // Parameters are written out here because TO_PARAM has no case in this switch. With the
    // function at depth 0, a parameter line is at 2, its DefaultValue label at 3 and the default
    // expression at 4.
    for (ParamDecl *p : f->_parameters)
    {
      writeIndentedFmtString("Parameter #%d name = '%s', type = '%s'%s%s\n", ++index, p->_name,
        typeText(p->_typeMask), p->_isVararg ? "  (vararg)" : "", p->_expr ? "  (has default)" : "");
      if (p->_expr)
        child("DefaultValue", p->_expr);
      if (p->_destructuring)
        child("Destructuring", p->_destructuring);
    }
    if (f->_isVararg)
      writeIndentedFmtString("Vararg...\n");
    // Leaves the parameter level and then the Parameters level, so that Body becomes a sibling of
    // the Parameters line.
    --_depth;
    --_depth;
    if (f->_body)
      child("Body", f->_body);
    else
    {
      ++_depth;
      writeIndentedFmtString("Body: <null>\n");
      --_depth;
    }
    return;
  }
  case TO_GETFIELD:
  case TO_SETFIELD:
  {
    AccessExpr *a = static_cast<AccessExpr *>(node);
    const char *field = op == TO_GETFIELD ? static_cast<GetFieldExpr *>(node)->_fieldName
                                          : static_cast<SetFieldExpr *>(node)->_fieldName;
    writeIndentedFmtString("%s '%s' fieldName = '%s'%s\n", op == TO_GETFIELD ? "GetFieldExpr" : "SetFieldExpr",
      a->_isNullable ? "?." : ".", field, loc);
    child("Receiver", a->_receiver);
    return;
  }
  case TO_GETSLOT:
  {
    GetSlotExpr *s = static_cast<GetSlotExpr *>(node);
    writeIndentedFmtString("GetSlotExpr '%s'%s\n", s->_isNullable ? "?[" : "[", loc);
    child("Receiver", s->_receiver);
    child("Key", s->_key);
    return;
  }
  case TO_SETSLOT:
  {
    SetSlotExpr *s = static_cast<SetSlotExpr *>(node);
    writeIndentedFmtString("SetSlotExpr '%s'%s\n", s->_isNullable ? "?[" : "[", loc);
    child("Receiver", s->_receiver);
    child("Key", s->_key);
    child("Value", s->_value);
    return;
  }
  case TO_CALL:
  {
    CallExpr *c = static_cast<CallExpr *>(node);
    writeIndentedFmtString("CallExpr%s\n", loc);
    child("Callee", c->_callee);
    // A call without arguments gets no Arguments line at all.
    if (!c->_args.empty())
    {
      ++_depth;
      writeIndentedFmtString("Arguments\n");
      int index = 0;
      for (Expr *a : c->_args)
      {
        char label[32];
        snprintf(label, sizeof(label), "Argument #%d", ++index);
        child(label, a);
      }
      --_depth;
    }
    return;
  }
  case TO_TERNARY:
  {
    TerExpr *t = static_cast<TerExpr *>(node);
    writeIndentedFmtString("TerExpr%s\n", loc);
    child("Condition", t->_cond);
    child("TrueBranch", t->_trueBranch);
    child("FalseBranch", t->_falseBranch);
    return;
  }
  case TO_VAR:
  {
    VarDecl *v = static_cast<VarDecl *>(node);
    writeIndentedFmtString("VarDecl '%s', name = '%s', type = '%s'%s\n", v->_isAssignable ? "local" : "let", v->_name,
      typeText(v->_typeMask), loc);
    if (v->_expr)
      child("Initializer", v->_expr);
    return;
  }
  case TO_CONST:
  {
    ConstDecl *c = static_cast<ConstDecl *>(node);
    writeIndentedFmtString("ConstDecl name = '%s', isGlobal = %d%s\n", c->_name, int(c->_isGlobal), loc);
    if (c->_value)
      visitChild(c->_value);
    else
    {
      // The placeholder stands at the depth the value's own line would have had.
      ++_depth;
      writeIndentedFmtString("(null)\n");
      --_depth;
    }
    return;
  }
  case TO_DECL_GROUP:
    writeIndentedFmtString("DeclGroup%s\n", loc);
    for (VarDecl *d : static_cast<DeclGroup *>(node)->_decls)
      visitChild(d);
    return;
  case TO_DESTRUCTURE:
  {
    DestructuringDecl *d = static_cast<DestructuringDecl *>(node);
    writeIndentedFmtString("DestructuringDecl type = '%s'%s\n",
      d->_destructType == DT_TABLE ? "table" : d->_destructType == DT_ARRAY ? "array" : "unknown", loc);
    if (d->_initExpr)
      child("Initializer", d->_initExpr);
    for (VarDecl *v : d->_decls)
      visitChild(v);
    return;
  }
  case TO_ENUM:
  {
    EnumDecl *e = static_cast<EnumDecl *>(node);
    writeIndentedFmtString("EnumDecl name = '%s', isGlobal = %d%s\n", e->_name, int(e->_isGlobal), loc);
    for (const EnumConst &c : e->_consts)
    {
      // A member is not a node, so its line is written by hand and its value, or the placeholder,
      // goes one level below it.
      ++_depth;
      writeIndentedFmtString("Member '%s'\n", c.id);
      if (c.val)
        visitChild(c.val);
      else
      {
        ++_depth;
        writeIndentedFmtString("(null)\n");
        --_depth;
      }
      --_depth;
    }
    return;
  }
  default: break;
  }
  // Binary operators are recognised by their position in the enumeration, both bounds included. A
  // code added between TO_NULLC and TO_MODEQ is cast to BinExpr here unless it has its own case
  // above.
  if ((TO_NULLC <= op && op <= TO_MODEQ))
  {
    BinExpr *b = static_cast<BinExpr *>(node);
    writeIndentedFmtString("BinExpr '%s'%s\n", op_text(op), loc);
    child("Left", b->_lhs);
    child("Right", b->_rhs);
    return;
  }
  // Unary operators form a second range, with TO_DELETE tested on its own.
  if ((TO_NOT <= op && op <= TO_PAREN) || op == TO_DELETE)
  {
    writeIndentedFmtString("UnExpr '%s'%s\n", op_text(op), loc);
    visitChild(static_cast<UnExpr *>(node)->_arg);
    return;
  }
  // An unknown code still yields one line in both walks, so the recorded depths keep matching.
  writeIndentedFmtString("ERROR: Unknown node type, op = %d%s\n", int(op), loc);
}
} // namespace SQCompilation
