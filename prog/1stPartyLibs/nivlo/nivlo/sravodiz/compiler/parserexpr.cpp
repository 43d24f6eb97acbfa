// The parser's expressions: operator levels, assignments and the ternary, postfix chains, primaries and
// prefix operators, array literals, string templates and code-block expressions.
#include "parser.h"
#include "parsernesting.h"
#include <stdio.h>
#include <string.h>

namespace SQCompilation
{
namespace
{
// Restores the expression context on every way out of a scope.
class ContextScope
{
public:
  // _saved copies the old context in the initializer list, before the body overwrites the slot.
  // The slot is held by reference and must outlive the scope.
  ContextScope(SQParser::SQExpressionContext &slot, SQParser::SQExpressionContext value) : _slot(slot), _saved(slot)
  {
    slot = value;
  }
  ~ContextScope() { _slot = _saved; }
  SQParser::SQExpressionContext saved() const { return _saved; }

private:
  SQParser::SQExpressionContext &_slot;
  SQParser::SQExpressionContext _saved;
};

// Indexed by SQExpressionContext, so the order must follow the enum. Entry 0 is null because
// Expression() never looks up ECTX_STATEMENT, where '=' is allowed.
const char *const assign_context_errors[] = {
  nullptr,
  "'=' inside 'if' is forbidden",
  "'=' inside 'switch' is forbidden",
  "'=' inside 'loop condition' is forbidden",
  "'=' inside 'function argument' is forbidden",
  "'=' inside 'expression' is forbidden",
  "'=' inside 'array element' is forbidden",
};

bool is_list_context(SQParser::SQExpressionContext c)
{
  // In these two contexts elements may follow each other without a comma, so a sign or bracket
  // after a blank can be read in two ways.
  return c == SQParser::ECTX_FUNCTION_ARGUMENT || c == SQParser::ECTX_ARRAY_ELEMENT;
}

// The steps the levels from LogicalNullCoalesceExp to MultExp take on their way down to PrefixedExpr (two
// each in LogicalAndExp and BitwiseOrExp, one in each other level).
constexpr uint32_t OPERATOR_LEVEL_STEPS = 13;

// Whether some operator level acts on the token after its operand; at any other token each level gives back
// its operand as it is, and none of their steps on the way up can fail where the way down did not.
bool is_binary_operator_token(SQInteger token)
{
  // Must list every token the tails and MultExp act on. One left out would stay unconsumed after a
  // plain operand, yet still work near the depth limit, where the levels run one by one. TK_NOT is
  // here for "not in".
  switch (token)
  {
  case TK_NULLCOALESCE:
  case TK_OR:
  case TK_AND:
  case '|':
  case '^':
  case '&':
  case TK_EQ:
  case TK_NE:
  case TK_3WAYSCMP:
  case '<':
  case '>':
  case TK_LE:
  case TK_GE:
  case TK_IN:
  case TK_INSTANCEOF:
  case TK_NOT:
  case TK_SHIFTL:
  case TK_SHIFTR:
  case TK_USHIFTR:
  case '+':
  case '-':
  case '*':
  case '/':
  case '%': return true;
  default: return false;
  }
}
} // namespace

UnExpr *SQParser::newNode(TreeOp op, SourceLoc start, Expr *arg)
{
  // The span runs from the operator's start to the operand's end.
  UnExpr *e = make<UnExpr>(op, arg);
  setStart(e, start);
  copyEnd(e, arg);
  return e;
}

BinExpr *SQParser::newNode(TreeOp op, Expr *lhs, Expr *rhs)
{
  BinExpr *e = make<BinExpr>(op, lhs, rhs);
  copyStart(e, lhs);
  copyEnd(e, rhs);
  return e;
}

Id *SQParser::newId(const char *name)
{
  // Call this while the name's token is still current, since the span is taken from the lexer.
  Id *id = make<Id>(copyString(name, strlen(name)));
  setSpan(id, tokenStart(), lexerPos());
  return id;
}

// Parses one operator expression, then at most one ternary or assignment around it. Both branches
// of a ternary are full expressions, so a ? b : c ? d : e groups as a ? b : (c ? d : e).
Expr *SQParser::Expression(SQExpressionContext ctx)
{
  NestingGuard nest(this);
  ContextScope scope(_expressionContext, ctx);
  Expr *e = LogicalNullCoalesceExp();
  if (_token == '?')
  {
    Lex();
    Expr *t = Expression(ECTX_EXPRESSION);
    Expect(':');
    Expr *f = Expression(ECTX_EXPRESSION);
    TerExpr *ter = make<TerExpr>(e, t, f);
    copyStart(ter, e);
    copyEnd(ter, f);
    return ter;
  }
  TreeOp op;
  switch (_token)
  {
  case '=': op = TO_ASSIGN; break;
  case TK_NEWSLOT: op = TO_NEWSLOT; break;
  case TK_PLUSEQ: op = TO_PLUSEQ; break;
  case TK_MINUSEQ: op = TO_MINUSEQ; break;
  case TK_MULEQ: op = TO_MULEQ; break;
  case TK_DIVEQ: op = TO_DIVEQ; break;
  case TK_MODEQ: op = TO_MODEQ; break;
  default: return e;
  }
  Lex();
  // The value is parsed as ECTX_EXPRESSION, so a = b = c is refused at the second '=', while a +=
  // b += c is accepted and groups to the right.
  Expr *v = Expression(ECTX_EXPRESSION);
  // Only plain '=' depends on the context; the compound forms and TK_NEWSLOT pass in each of them.
  // The test comes after the value is parsed, so an error inside the value is reported first.
  if (op == TO_ASSIGN && ctx != ECTX_STATEMENT)
    throwError("%s", assign_context_errors[ctx]);
  return newNode(op, e, v);
}

Expr *SQParser::parseCommaExpr(SQExpressionContext ctx)
{
  NestingGuard nest(this);
  Expr *e = Expression(ctx);
  // A single expression is returned as it is, without a list node around it.
  if (_token != ',')
    return e;
  CommaExpr *list = make<CommaExpr>(_astArena);
  list->addExpression(e);
  while (_token == ',')
  {
    Lex();
    list->addExpression(Expression(ctx));
  }
  copyStart(list, e);
  copyEnd(list, list->_expressions.back());
  return list;
}

// Most operands have no operator after them: the prefixed expression is parsed at the depth the levels would
// reach, without going through them, and only an operator after it sends it down the levels. Near the depth
// limit the levels go down one by one, so the limit is met where it always was.
Expr *SQParser::LogicalNullCoalesceExp()
{
  // With a limit of 500 the short way is taken up to depth 488; from 489 on, the levels are called
  // one by one.
  const uint32_t depth = _depth;
  if (depth + OPERATOR_LEVEL_STEPS - 1 > MAX_DEPTH)
    return LogicalNullCoalesceExp(nullptr);
  struct DepthRestore
  {
    // Puts the depth back when parsing the operand or the tails ends in an error, where the raised
    // value would otherwise remain.
    uint32_t &slot, value;
    ~DepthRestore() { slot = value; }
  } restore{_depth, depth};
  _depth = depth + OPERATOR_LEVEL_STEPS;
  Expr *operand = PrefixedExpr();
  // Needed although the destructor also restores it: operatorTails() adds its steps to _depth and
  // has to start from this level's own depth.
  _depth = depth;
  if (!is_binary_operator_token(_token))
    return operand;
  return operatorTails(operand);
}

// What each level does once its tighter level has given back `lhs`; `nest` holds the level's steps. Inline:
// operatorTails runs them one after another.
inline Expr *SQParser::nullcTail(NestingGuard &nest, Expr *lhs)
{
  nest.step();
  if (_token != TK_NULLCOALESCE)
    return lhs;
  Lex();
  // Recursing into the same level groups a chain to the right. The context is left unchanged,
  // unlike in BIN_EXP, so inside an array or argument list the right side still gets the checks
  // for ambiguous signs and brackets.
  return newNode(TO_NULLC, lhs, LogicalNullCoalesceExp());
}

inline Expr *SQParser::orTail(NestingGuard &nest, Expr *lhs)
{
  nest.step();
  if (_token != TK_OR)
    return lhs;
  Lex();
  // Right-grouping as well: a || b || c becomes a || (b || c).
  return newNode(TO_OROR, lhs, LogicalOrExp());
}

inline Expr *SQParser::andTail(NestingGuard &, Expr *lhs)
{
  if (_token != TK_AND)
    return lhs;
  Lex();
  return newNode(TO_ANDAND, lhs, LogicalAndExp());
}

inline Expr *SQParser::bitOrTail(NestingGuard &, Expr *lhs)
{
  if (_token != '|')
    return lhs;
  // The right side is this same level, so a | b | c becomes a | (b | c), while the looping levels
  // below group to the left.
  return BIN_EXP<&SQParser::BitwiseOrExp>(TO_OR, lhs);
}

inline Expr *SQParser::xorTail(NestingGuard &nest, Expr *lhs)
{
  for (;;)
  {
    nest.step();
    if (_token != '^')
      return lhs;
    Lex();
    // The right side comes from the next tighter level and the loop folds it into lhs: a ^ b ^ c
    // becomes (a ^ b) ^ c, and a ^ b & c becomes a ^ (b & c).
    lhs = newNode(TO_XOR, lhs, BitwiseAndExp());
  }
}

inline Expr *SQParser::bitAndTail(NestingGuard &nest, Expr *lhs)
{
  for (;;)
  {
    nest.step();
    if (_token != '&')
      return lhs;
    Lex();
    // Equality binds tighter than '&', so a & b == c is read as a & (b == c).
    lhs = newNode(TO_AND, lhs, EqExp());
  }
}

inline Expr *SQParser::eqTail(NestingGuard &nest, Expr *lhs)
{
  for (;;)
  {
    nest.step();
    switch (_token)
    {
    // The right side stops at comparison level, so a == b != c becomes (a == b) != c.
    case TK_EQ: lhs = BIN_EXP<&SQParser::CompExp>(TO_EQ, lhs); break;
    case TK_NE: lhs = BIN_EXP<&SQParser::CompExp>(TO_NE, lhs); break;
    case TK_3WAYSCMP: lhs = BIN_EXP<&SQParser::CompExp>(TO_3CMP, lhs); break;
    default: return lhs;
    }
  }
}

inline Expr *SQParser::compTail(NestingGuard &nest, Expr *lhs)
{
  for (;;)
  {
    nest.step();
    switch (_token)
    {
    case '<': lhs = BIN_EXP<&SQParser::ShiftExp>(TO_LT, lhs); break;
    case '>': lhs = BIN_EXP<&SQParser::ShiftExp>(TO_GT, lhs); break;
    case TK_LE: lhs = BIN_EXP<&SQParser::ShiftExp>(TO_LE, lhs); break;
    case TK_GE: lhs = BIN_EXP<&SQParser::ShiftExp>(TO_GE, lhs); break;
    case TK_IN: lhs = BIN_EXP<&SQParser::ShiftExp>(TO_IN, lhs); break;
    case TK_INSTANCEOF: lhs = BIN_EXP<&SQParser::ShiftExp>(TO_INSTANCEOF, lhs); break;
    case TK_NOT:
    {
      // "a not in b" becomes TO_NOT over TO_IN(a, b). BIN_EXP expects its operator to be the
      // current token, so "not" is stepped over first and "in" is left for it. The outer node
      // starts at "not", and returning here ends this level's chain.
      const SourceLoc notStart = tokenStart();
      Lex();
      if (_token != TK_IN)
        throwExpected(TK_IN);
      Expr *in = BIN_EXP<&SQParser::ShiftExp>(TO_IN, lhs);
      return newNode(TO_NOT, notStart, in);
    }
    default: return lhs;
    }
  }
}

inline Expr *SQParser::shiftTail(NestingGuard &nest, Expr *lhs)
{
  for (;;)
  {
    nest.step();
    switch (_token)
    {
    // The shift amount is a whole sum: a << 1 + 2 shifts by 3.
    case TK_SHIFTL: lhs = BIN_EXP<&SQParser::PlusExp>(TO_SHL, lhs); break;
    case TK_SHIFTR: lhs = BIN_EXP<&SQParser::PlusExp>(TO_SHR, lhs); break;
    case TK_USHIFTR: lhs = BIN_EXP<&SQParser::PlusExp>(TO_USHR, lhs); break;
    default: return lhs;
    }
  }
}

inline Expr *SQParser::plusTail(NestingGuard &nest, Expr *lhs)
{
  for (;;)
  {
    nest.step();
    switch (_token)
    {
    case '+': lhs = BIN_EXP<&SQParser::MultExp>(TO_ADD, lhs); break;
    // Left grouping matters here: 10 - 4 - 3 is (10 - 4) - 3, which is 3.
    case '-': lhs = BIN_EXP<&SQParser::MultExp>(TO_SUB, lhs); break;
    default: return lhs;
    }
  }
}

// The levels after an operand parsed at the depth the levels would reach: every head down to MultExp would
// only take its steps and pass its test, so they are taken at once, and the tails run from the tightest up
// as the calls would return to them, each guard holding its level's steps.
Expr *SQParser::operatorTails(Expr *operand)
{
  // Adds 12 of the 13 steps; MultExp takes the last one itself. The guards below give the 12 back:
  // six of one step, two of two, then two of one. If one of the calls fails, the caller's
  // DepthRestore resets the depth.
  _depth += OPERATOR_LEVEL_STEPS - 1;
  Expr *lhs = MultExp(operand);
  // The order is the precedence, tightest first: each tail gets the finished tree of the one
  // before as its left side.
  lhs = heldTail<&SQParser::plusTail>(1, lhs);
  lhs = heldTail<&SQParser::shiftTail>(1, lhs);
  lhs = heldTail<&SQParser::compTail>(1, lhs);
  lhs = heldTail<&SQParser::eqTail>(1, lhs);
  lhs = heldTail<&SQParser::bitAndTail>(1, lhs);
  lhs = heldTail<&SQParser::xorTail>(1, lhs);
  lhs = heldTail<&SQParser::bitOrTail>(2, lhs);
  lhs = heldTail<&SQParser::andTail>(2, lhs);
  lhs = heldTail<&SQParser::orTail>(1, lhs);
  return heldTail<&SQParser::nullcTail>(1, lhs);
}

template <Expr *(SQParser::*Tail)(NestingGuard &, Expr *)>
Expr *SQParser::heldTail(uint32_t steps, Expr *lhs)
{
  // TAKEN makes the guard take charge of steps already counted in _depth instead of adding them
  // again.
  NestingGuard nest(this, steps, NestingGuard::TAKEN);
  return (this->*Tail)(nest, lhs);
}

// A level one by one: its head's steps, its tighter level, its tail.
template <uint32_t Steps, Expr *(SQParser::*Tighter)(Expr *), Expr *(SQParser::*Tail)(NestingGuard &, Expr *)>
Expr *SQParser::level(Expr *operand)
{
  // The guard lives through both calls, so the level's steps stay counted while its tail parses
  // right-hand sides.
  NestingGuard nest(this, Steps);
  Expr *lhs = (this->*Tighter)(operand);
  return (this->*Tail)(nest, lhs);
}

Expr *SQParser::LogicalNullCoalesceExp(Expr *operand)
{
  return level<1, &SQParser::LogicalOrExp, &SQParser::nullcTail>(operand);
}
// The step counts of these levels, 1+1+2+2 and six times 1, plus one in MultExp, make up
// OPERATOR_LEVEL_STEPS. A change to one must also be made there and in the matching heldTail()
// call of operatorTails().
Expr *SQParser::LogicalOrExp(Expr *operand) { return level<1, &SQParser::LogicalAndExp, &SQParser::orTail>(operand); }
Expr *SQParser::LogicalAndExp(Expr *operand) { return level<2, &SQParser::BitwiseOrExp, &SQParser::andTail>(operand); }
Expr *SQParser::BitwiseOrExp(Expr *operand) { return level<2, &SQParser::BitwiseXorExp, &SQParser::bitOrTail>(operand); }
Expr *SQParser::BitwiseXorExp(Expr *operand) { return level<1, &SQParser::BitwiseAndExp, &SQParser::xorTail>(operand); }
Expr *SQParser::BitwiseAndExp(Expr *operand) { return level<1, &SQParser::EqExp, &SQParser::bitAndTail>(operand); }
Expr *SQParser::EqExp(Expr *operand) { return level<1, &SQParser::CompExp, &SQParser::eqTail>(operand); }
Expr *SQParser::CompExp(Expr *operand) { return level<1, &SQParser::ShiftExp, &SQParser::compTail>(operand); }
Expr *SQParser::ShiftExp(Expr *operand) { return level<1, &SQParser::PlusExp, &SQParser::shiftTail>(operand); }
Expr *SQParser::PlusExp(Expr *operand) { return level<1, &SQParser::MultExp, &SQParser::plusTail>(operand); }

Expr *SQParser::MultExp(Expr *operand)
{
  NestingGuard nest(this);
  // A given operand has been parsed already and the current token is the one after it; null means
  // it still has to be parsed here.
  Expr *lhs = operand ? operand : PrefixedExpr();
  for (;;)
  {
    nest.step();
    switch (_token)
    {
    case '*': lhs = BIN_EXP<&SQParser::PrefixedExpr>(TO_MUL, lhs); break;
    case '/': lhs = BIN_EXP<&SQParser::PrefixedExpr>(TO_DIV, lhs); break;
    case '%': lhs = BIN_EXP<&SQParser::PrefixedExpr>(TO_MOD, lhs); break;
    default: return lhs;
    }
  }
}

template <Expr *(SQParser::*Level)()>
Expr *SQParser::BIN_EXP(TreeOp op, Expr *lhs)
{
  // Lex() replaces the current token with its flags and predecessor, so what the check below needs
  // to know about the operator is saved first.
  const SQInteger opToken = _token;
  const uint32_t opFlags = _lexer._tokenFlags;
  const SQInteger before = _lexer._prevToken;
  Lex();
  // Has to run after Lex(), as it looks at the blank before the right operand, and before the
  // scope below, which would hide the list context from it.
  checkSuspiciousUnaryOp(before, opToken, opFlags);
  Expr *rhs;
  {
    ContextScope scope(_expressionContext, ECTX_EXPRESSION);
    rhs = (this->*Level)();
  }
  return newNode(op, lhs, rhs);
}

// Reports a '+' or '-' in a list that is set off from the left operand but joined to the right
// one. [a -b] is reported, since it may be meant as two elements; [a - b] and [a-b] are not.
void SQParser::checkSuspiciousUnaryOp(SQInteger prevToken, SQInteger op, uint32_t opFlags)
{
  if ((op != '+' && op != '-') || !is_list_context(_expressionContext) || prevToken == ',')
    return;
  if ((opFlags & (TF_PREP_EOL | TF_PREP_SPACE)) && !(_lexer._tokenFlags & TF_PREP_SPACE))
    reportDiagnostic(DI_NOT_UNARY_OP, op == '+' ? "+" : "-");
}

void SQParser::checkSuspiciousBracket()
{
  SQ_COMPILER_CHECK(_token == '(' || _token == '[', "_token == '(' || _token == '['");
  if (!is_list_context(_expressionContext) || _lexer._prevToken == ',')
    return;
  // [a (b)] is reported, as the bracket might open a new element; [a(b)] is not.
  if (_lexer._tokenFlags & (TF_PREP_EOL | TF_PREP_SPACE))
  {
    if (_token == '(')
      reportDiagnostic(DI_SUSPICIOUS_BRACKET, "(", "function call");
    else
      reportDiagnostic(DI_SUSPICIOUS_BRACKET, "[", "access to member");
  }
}

// Expects the opening token, '(' or TK_NULLCALL, to be current.
Expr *SQParser::finishCall(Expr *callee, bool nullable)
{
  CallExpr *call = make<CallExpr>(_astArena, callee, nullable);
  copyStart(call, callee);
  Lex();
  for (;;)
  {
    if (_token == ')')
    {
      // lexerPos() is just behind ')' only while that token is current, so the end is set before
      // Lex().
      setEnd(call, lexerPos());
      Lex();
      return call;
    }
    call->addArgument(Expression(ECTX_FUNCTION_ARGUMENT));
    // The comma is optional: f(a b) passes two arguments, and f(a,) passes one.
    if (_token == ',')
      Lex();
  }
}

// Parses a primary and then wraps it in one node for each postfix link, so a.b(c)[d] grows from
// the inside out. Once a link is null-safe, nullable stays set and the later calls and accesses of
// the chain carry it too: in a?.b.c both fields are nullable.
Expr *SQParser::PrefixedExpr()
{
  NestingGuard nest(this);
  SQInteger pos = 0;
  Expr *e = Factor(pos);
  bool nullable = false;
  for (;;)
  {
    nest.step();
    switch (_token)
    {
    case '(':
      if (newlineBefore())
        reportDiagnostic(DI_PAREN_IS_FUNCTION_CALL);
      checkSuspiciousBracket();
      e = finishCall(e, nullable);
      break;
    case TK_NULLCALL:
      nullable = true;
      e = finishCall(e, nullable);
      break;
    case '.':
    case TK_NULLGETSTR:
    case TK_BUILT_IN_GETSTR:
    case TK_NULLABLE_BUILT_IN_GETSTR:
    {
      const SQInteger op = _token;
      const char *opText = op == '.' ? "." : op == TK_NULLGETSTR ? "?." : op == TK_BUILT_IN_GETSTR ? ".$" : "?.$";
      if (op == TK_NULLGETSTR || op == TK_NULLABLE_BUILT_IN_GETSTR)
        nullable = true;
      const bool typeMethod = op == TK_BUILT_IN_GETSTR || op == TK_NULLABLE_BUILT_IN_GETSTR;
      Lex();
      // After Lex() the flags belong to the name, so "a. b" is refused while a blank or line break
      // before the operator is accepted.
      if (_lexer._tokenFlags & (TF_PREP_EOL | TF_PREP_SPACE))
        throwError("Separate access operator '%s' with its following name is forbidden", opText);
      Id *name = static_cast<Id *>(Expect(TK_IDENTIFIER));
      GetFieldExpr *field = make<GetFieldExpr>(e, name->name(), nullable, typeMethod);
      copyStart(field, e);
      copyEnd(field, name);
      e = field;
      break;
    }
    case '[':
    case TK_NULLGETOBJ:
    {
      // A bracket on a new line is an error, where a parenthesis there is only reported and then
      // read as a call.
      if (newlineBefore())
        throwError("cannot break deref/or comma needed after [exp]=exp slot declaration");
      if (_token == '[')
        checkSuspiciousBracket();
      else
        nullable = true;
      Lex();
      Expr *key = Expression(ECTX_EXPRESSION);
      GetSlotExpr *slot = make<GetSlotExpr>(e, key, nullable);
      copyStart(slot, e);
      // Taken while ']' is still current; Expect() moves past it.
      setEnd(slot, lexerPos());
      Expect(']');
      e = slot;
      break;
    }
    case TK_PLUSPLUS:
    case TK_MINUSMINUS:
    {
      // On a new line the operator is not taken as a postfix and is left for whatever is parsed
      // next.
      if (newlineBefore())
        return e;
      const int32_t diff = _token == TK_PLUSPLUS ? 1 : -1;
      Lex();
      IncExpr *inc = make<IncExpr>(e, diff, IF_POSTFIX);
      copyStart(inc, e);
      // Lex() has already run, so the operator's end is now the previous token's end.
      setEnd(inc, prevEnd());
      return inc;
    }
    default: return e;
    }
  }
}

Expr *SQParser::DeleteExpr()
{
  const SourceLoc start = tokenStart();
  Consume(TK_DELETE);
  // The operand is the whole postfix chain, so the node for delete a.b.c covers a.b.c.
  return newNode(TO_DELETE, start, PrefixedExpr());
}

Expr *SQParser::PrefixIncDec(SQInteger token)
{
  const SourceLoc start = tokenStart();
  Lex();
  // Takes the whole chain as well: ++a.b increments a.b.
  IncExpr *inc = make<IncExpr>(PrefixedExpr(), token == TK_PLUSPLUS ? 1 : -1, IF_PREFIX);
  setStart(inc, start);
  copyEnd(inc, inc->_arg);
  return inc;
}

Expr *SQParser::Factor(SQInteger &)
{
  NestingGuard nest(this);
  // Saved before anything is consumed, so nodes with a prefix start at the prefix.
  const SourceLoc start = tokenStart();
  auto literal = [&](LiteralExpr *lit) -> Expr * {
    setSpan(lit, start, lexerPos());
    Lex();
    return lit;
  };
  auto prefix = [&](TreeOp op) -> Expr * {
    Lex();
    // The operand takes its postfix links but no binary operator: !a.b is !(a.b), and !a + b is
    // (!a) + b.
    return newNode(op, start, PrefixedExpr());
  };
  switch (_token)
  {
  case TK_IDENTIFIER: return Expect(TK_IDENTIFIER);
  case TK_THIS:
  case TK_CONSTRUCTOR:
  {
    Id *id = newId(_token == TK_THIS ? "this" : "constructor");
    Lex();
    return id;
  }
  case TK_STRING_LITERAL:
  case TK_INTEGER:
  case TK_FLOAT: return Expect(_token);
  case TK_NULL: return literal(make<LiteralExpr>());
  case TK_TRUE:
  case TK_FALSE: return literal(make<LiteralExpr>(_token == TK_TRUE));
  // Uses the lexer's running line, so a position directive earlier in the source shifts it.
  case TK___LINE__: return literal(make<LiteralExpr>(int64_t(_lexer._line)));
  case TK___FILE__:
  {
    LiteralExpr *lit = make<LiteralExpr>(_sourceName ? _sourceName : "");
    return literal(lit);
  }
  case TK_BASE:
  {
    BaseExpr *b = make<BaseExpr>();
    setSpan(b, start, lexerPos());
    Lex();
    return b;
  }
  case TK_DOUBLE_COLON:
  {
    if (_compileFlags & CF_FORBID_ROOT_TABLE)
      throwError("Access to root table is forbidden");
    RootTableAccessExpr *root = make<RootTableAccessExpr>();
    setSpan(root, start, lexerPos());
    // There is no Lex() here: the '.' case of PrefixedExpr steps past this token and reads the
    // name.
    _token = '.'; // the name behind "::" is read as a field access of the root table
    return root;
  }
  case '(':
  {
    Lex();
    // The surrounding context is passed on, so parentheses do not lift the ban on '=': if ((a =
    // b)) is still refused.
    Expr *inner = Expression(_expressionContext);
    Expect(')');
    return newNode(TO_PAREN, start, inner);
  }
  case '[': return parseArrayLiteral();
  case '{':
  {
    TableExpr *table = make<TableExpr>(_astArena);
    setStart(table, start);
    Lex();
    // Makes the table's doc object the top of the stack while its body is parsed; each push needs
    // its pop, or later doc strings would meet the wrong object.
    pushDoc(&table->_docObject);
    ParseTableOrClass(table, ',', '}');
    popDoc();
    return table;
  }
  case '-':
  case '~':
  {
    const bool neg = _token == '-';
    Lex();
    // A sign directly before a number is folded into the literal, so postfix links after it apply
    // to the signed value, whereas -a.b negates a.b.
    if (_token == TK_INTEGER)
    {
      // Unsigned arithmetic wraps instead of overflowing: negating the bit pattern
      // 0x8000000000000000 gives the same pattern. For 5 the results are -5 and, with '~', -6.
      const uint64_t v = uint64_t(_lexer._intValue);
      return literal(make<LiteralExpr>(int64_t(neg ? 0 - v : ~v)));
    }
    if (neg && _token == TK_FLOAT)
      return literal(make<LiteralExpr>(-float(_lexer._floatValue)));
    return newNode(neg ? TO_NEG : TO_BNOT, start, PrefixedExpr());
  }
  case '!': return prefix(TO_NOT);
  case TK_TYPEOF: return prefix(TO_TYPEOF);
  case TK_CLONE: return prefix(TO_CLONE);
  case TK_RESUME: return prefix(TO_RESUME);
  case TK_AWAIT: return prefix(TO_AWAIT);
  case TK_STATIC: return prefix(TO_STATIC_MEMO);
  case TK_CONST: return prefix(TO_INLINE_CONST);
  case TK_DELETE:
    if (_compileFlags & CF_FORBID_DELETE_OPERATOR)
      throwError("Usage of 'delete' operator is forbidden. Use 'o.rawdelete(\"key\")' instead");
    return DeleteExpr();
  case TK_PLUSPLUS:
  case TK_MINUSMINUS: return PrefixIncDec(_token);
  case TK_FUNCTION: return FunctionExp(false);
  case '@': return FunctionExp(true);
  case TK_ASYNC:
  {
    Lex();
    if (_token != TK_FUNCTION && _token != '@')
      throwError("expected function or @");
    // FunctionExp starts on "function" or '@' as in a plain function; the async mark is added
    // after the body is parsed, and the start moves back to "async".
    FunctionExpr *fn = FunctionExp(_token == '@');
    fn->_isAsync = true;
    setStart(fn, start);
    return fn;
  }
  case TK_CLASS:
    Lex();
    return ClassExp(start, nullptr);
  case TK_TEMPLATE_OP: return parseStringTemplate();
  case TK_CODE_BLOCK_EXPR: return parseCodeBlockExpr();
  default: throwError("expected 'expression'");
  }
}

// Elements may be separated by commas or by blanks. Using both in one array is reported once: in
// [1 2, 3] the blank is noted after 1, the comma after 2, and the report follows there. A trailing
// comma is accepted.
Expr *SQParser::parseArrayLiteral()
{
  const SourceLoc start = tokenStart();
  Lex();
  ArrayExpr *array = make<ArrayExpr>(_astArena);
  bool commas = false, blanks = false, reported = false;
  while (_token != ']')
  {
    array->addValue(Expression(ECTX_ARRAY_ELEMENT));
    if (_token == ',')
    {
      commas = true;
      Lex();
    }
    else if (_token != ']')
      blanks = true;
    if (commas && blanks && !reported)
    {
      reported = true;
      reportDiagnostic(DI_MIXED_SEPARATORS, "elements of array");
    }
  }
  setSpan(array, start, lexerPos());
  Lex();
  return array;
}

// Builds a format string with numbered places and calls its "subst" field with the expressions.
// For the pieces "a{" and "b" around x, the loop appends "a{", "0", "}" and "b", giving "a{0}b"
// with the argument x.
Expr *SQParser::parseStringTemplate()
{
  NestingGuard nest(this);
  const SourceLoc start = tokenStart();
  VmVector<char> format(_lexer._alloc);
  VmVector<Expr *> args(_lexer._alloc);
  // The state and expected token steer how the next token is read, so they have to be set before
  // Lex(), here and at each switch below.
  _lexer._state = LS_TEMPLATE;
  _lexer._expectedToken = TK_TEMPLATE_PREFIX;
  Lex();
  for (int index = 0;; ++index)
  {
    if (_token != TK_TEMPLATE_PREFIX && _token != TK_TEMPLATE_INFIX && _token != TK_TEMPLATE_SUFFIX)
    {
      // The lexer is put back to regular reading before the error, so it is not left in template
      // mode.
      _lexer._state = LS_REGULAR;
      _lexer._expectedToken = -1;
      throwError("expected 'STRING_LITERAL'");
    }
    // Copied by length, so a zero byte inside the text is kept.
    for (size_t i = 0; i < _lexer.stringValueLength(); ++i)
      format.push_back(_lexer._stringValue[i]);
    if (_token == TK_TEMPLATE_SUFFIX)
      break;
    char number[16];
    const int n = snprintf(number, sizeof(number), "%d", index);
    for (int i = 0; i < n; ++i)
      format.push_back(number[i]);
    _lexer._state = LS_REGULAR;
    _lexer._expectedToken = -1;
    Lex();
    args.push_back(Expression(ECTX_FUNCTION_ARGUMENT));
    // Only tested, not consumed through Expect(): that would read the text behind '}' as ordinary
    // source before the template state is set again.
    if (_token != '}')
      throwExpected('}');
    format.push_back('}');
    _lexer._state = LS_TEMPLATE;
    _lexer._expectedToken = TK_TEMPLATE_INFIX;
    Lex();
  }
  LiteralExpr *lit = stringLiteral(format.data(), format.size());
  setSpan(lit, start, lexerPos());
  // Reset before the last Lex(), since the token after the template is ordinary source.
  _lexer._state = LS_REGULAR;
  _lexer._expectedToken = -1;
  Expr *result = lit;
  // Without expressions the result is the plain literal, with no call.
  if (!args.empty())
  {
    GetFieldExpr *subst = make<GetFieldExpr>(lit, "subst", false, false);
    subst->_loc = lit->_loc;
    CallExpr *call = make<CallExpr>(_astArena, subst, false);
    call->_loc = lit->_loc;
    for (Expr *a : args)
      call->addArgument(a);
    result = call;
  }
  Lex();
  return result;
}

Expr *SQParser::parseCodeBlockExpr()
{
  if (!(_compileFlags & CF_ALLOW_COMPILER_INTERNALS))
    throwError("Access to compiler internals is forbidden");
  // Directives inside the block change _compileFlags; the saved word keeps them from reaching the
  // code after it.
  const uint64_t savedFlags = _compileFlags;
  ContextScope scope(_expressionContext, ECTX_STATEMENT);
  const SourceLoc start = tokenStart();
  Lex();
  Block *block = parseStatements(start);
  block->_isExprBlock = true;
  // Read before Expect() moves past the closing brace, so the block's span includes it.
  setEnd(block, lexerPos());
  CodeBlockExpr *e = make<CodeBlockExpr>(block);
  e->_loc = block->_loc;
  Expect('}');
  _compileFlags = savedFlags;
  return e;
}
} // namespace SQCompilation
