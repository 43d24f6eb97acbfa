// The recursive-descent parser of Nivlo source: one source text in, one syntax tree out, every node, name and
// child list taken from the tree's arena.
#pragma once
#include "ast.h"
#include "compilationcontext.h"
#include "identifiertexts.h"
#include "lexer.h"

struct SQSharedState;

namespace SQCompilation
{
class NestingGuard;

// The compilation-flag bits the parser acts on (the whole word travels on to the code generator).
constexpr uint64_t CF_FORBID_ROOT_TABLE = 0x1;
constexpr uint64_t CF_FORBID_DELETE_OPERATOR = 0x4;
constexpr uint64_t CF_FORBID_CLONE_OPERATOR = 0x8;
constexpr uint64_t CF_FORBID_SWITCH_STATEMENT = 0x10;
constexpr uint64_t CF_ALLOW_COMPILER_INTERNALS = 0x2000;

struct PragmaDescriptor
{
  const char *name;
  uint32_t setFlags;
  uint32_t clearFlags;
};
constexpr int PRAGMA_COUNT = 18;
extern const PragmaDescriptor pragmaDescriptors[PRAGMA_COUNT];

// The "default:" directives of one source composed in order: applying the pair to a word w gives
// (w | setFlags) & ~clearFlags, the same as applying each directive in turn.
struct DefaultFlagsChange
{
  uint64_t setFlags = 0;
  uint64_t clearFlags = 0;

  void add(uint64_t set, uint64_t clear)
  {
    setFlags = (setFlags & ~clear) | set;
    clearFlags = (clearFlags & ~set) | clear;
  }
  uint64_t applyTo(uint64_t word) const { return (word | setFlags) & ~clearFlags; }
};

class SQParser
{
public:
  enum SQExpressionContext : int32_t
  {
    ECTX_STATEMENT = 0,
    ECTX_IF = 1,
    ECTX_SWITCH = 2,
    ECTX_LOOP_CONDITION = 3,
    ECTX_FUNCTION_ARGUMENT = 4,
    ECTX_EXPRESSION = 5,
    ECTX_ARRAY_ELEMENT = 6,
  };

  // The VM's shared state gives the allocation context and the default compilation flags; the parser never
  // writes that word (see defaultFlagsChange()).
  SQParser(SQSharedState *ss, const char *source, size_t size, const char *sourceName, Arena *astArena,
    SQCompilationContext &ctx, Comments *comments);
  // The VM's shared state; the context should be made over the same VM.
  SQParser(SQVM *vm, const char *source, size_t size, const char *sourceName, Arena *astArena,
    SQCompilationContext &ctx, Comments *comments);
  SQParser(const SQParser &) = delete;
  SQParser &operator=(const SQParser &) = delete;

  RootBlock *parse();
  // What the source's "default:" directives ask of the VM's default word, for the caller to apply when the
  // whole compilation succeeds.
  const DefaultFlagsChange &defaultFlagsChange() const { return _defaultChange; }

  // ---- driver and statements
  Statement *parseStatement();
  Block *parseStatements(SourceLoc start);
  void Lex();
  void reviewToken();
  Expr *Expect(SQInteger tok);
  void Consume(SQInteger tok);
  void OptionalSemicolon();
  template <typename... A>
  void reportDiagnostic(DiagnosticsId id, A... args)
  {
    int line, column, width;
    tokenReportPosition(line, column, width);
    _context.reportDiagnostic(id, line, column, width, args...);
  }
  [[noreturn]] void throwError(const char *format, ...) __attribute__((format(printf, 2, 3)));
  void checkBraceIndentationStyle();
  Block *IfLikeBlock(bool &wrapped);

  Statement *parseIfStatement();
  Statement *parseWhileStatement();
  Statement *parseDoWhileStatement();
  Statement *parseForStatement();
  ForeachStatement *parseForEachStatement();
  Statement *parseSwitchStatement();
  Statement *parseTryCatchStatement();
  Decl *parseLocalDeclStatement(bool singleOnly);
  Decl *parseLocalFunctionExprStmt(bool assignable, SourceLoc start, bool isAsync);
  Decl *parseLocalClassExprStmt(bool assignable, SourceLoc start);
  Decl *parseConstStatement(bool isGlobal, SourceLoc start);
  ConstDecl *parseConstFunctionExprStmt(bool isGlobal, SourceLoc start);
  Decl *parseEnumStatement(bool isGlobal, SourceLoc start);
  void parseDestructuringFields(DestructuringDecl *decl);

  // ---- directives and imports
  DirectiveStmt *parseDirectiveStatement();
  bool ProcessPosDirective();
  ImportStmt *parseImportStatement();

  // ---- expressions
  Expr *Expression(SQExpressionContext ctx);
  Expr *parseCommaExpr(SQExpressionContext ctx);
  // The binary operator levels, loosest first. Given an `operand`, a level goes down to MultExp as it would
  // and takes it for the prefixed expression there instead of parsing one.
  Expr *LogicalNullCoalesceExp();
  Expr *LogicalNullCoalesceExp(Expr *operand);
  Expr *LogicalOrExp(Expr *operand = nullptr);
  Expr *LogicalAndExp(Expr *operand = nullptr);
  Expr *BitwiseOrExp(Expr *operand);
  Expr *BitwiseOrExp() { return BitwiseOrExp(nullptr); }
  Expr *BitwiseXorExp(Expr *operand = nullptr);
  Expr *BitwiseAndExp(Expr *operand = nullptr);
  Expr *EqExp(Expr *operand = nullptr);
  Expr *CompExp(Expr *operand);
  Expr *CompExp() { return CompExp(nullptr); }
  Expr *ShiftExp(Expr *operand);
  Expr *ShiftExp() { return ShiftExp(nullptr); }
  Expr *PlusExp(Expr *operand);
  Expr *PlusExp() { return PlusExp(nullptr); }
  Expr *MultExp(Expr *operand);
  Expr *MultExp() { return MultExp(nullptr); }
  Expr *operatorTails(Expr *operand);
  template <Expr *(SQParser::*Tail)(NestingGuard &, Expr *)>
  Expr *heldTail(uint32_t steps, Expr *lhs);
  template <uint32_t Steps, Expr *(SQParser::*Tighter)(Expr *), Expr *(SQParser::*Tail)(NestingGuard &, Expr *)>
  Expr *level(Expr *operand);
  Expr *nullcTail(NestingGuard &nest, Expr *lhs);
  Expr *orTail(NestingGuard &nest, Expr *lhs);
  Expr *andTail(NestingGuard &nest, Expr *lhs);
  Expr *bitOrTail(NestingGuard &nest, Expr *lhs);
  Expr *xorTail(NestingGuard &nest, Expr *lhs);
  Expr *bitAndTail(NestingGuard &nest, Expr *lhs);
  Expr *eqTail(NestingGuard &nest, Expr *lhs);
  Expr *compTail(NestingGuard &nest, Expr *lhs);
  Expr *shiftTail(NestingGuard &nest, Expr *lhs);
  Expr *plusTail(NestingGuard &nest, Expr *lhs);
  template <Expr *(SQParser::*Level)()>
  Expr *BIN_EXP(TreeOp op, Expr *lhs);
  Expr *PrefixedExpr();
  Expr *Factor(SQInteger &pos);
  Expr *DeleteExpr();
  Expr *PrefixIncDec(SQInteger token);
  Expr *parseStringTemplate();
  UnExpr *newNode(TreeOp op, SourceLoc start, Expr *arg);
  BinExpr *newNode(TreeOp op, Expr *lhs, Expr *rhs);
  Id *newId(const char *name);
  void checkSuspiciousBracket();
  void checkSuspiciousUnaryOp(SQInteger prevToken, SQInteger op, uint32_t opFlags);

  // ---- functions, tables and classes
  FunctionExpr *FunctionExp(bool lambda);
  FunctionExpr *CreateFunction(SourceLoc start, Id *name, bool lambda, bool ctor);
  uint32_t ParseFunctionAttributes();
  Id *generateSurrogateFunctionName();
  uint32_t parseTypeMask(bool stopAtNewline);
  void ParseTableOrClass(TableExpr *node, SQInteger separator, SQInteger terminator);
  ClassExpr *ClassExp(SourceLoc start, Expr *key);
  LiteralExpr *ExpectScalar();
  void onDocString(const char *text, size_t length);

  uint32_t depth() const { return _depth; }
  uint64_t compileFlags() const { return _compileFlags; }

  static constexpr uint32_t MAX_DEPTH = 500;

private:
  friend class NestingGuard;

  // Nodes live in the tree's arena; they have no destructors to run.
  template <typename T, typename... A>
  T *make(A &&...args)
  {
    return new (_astArena->allocate(sizeof(T))) T(static_cast<A &&>(args)...);
  }
  const char *copyString(const char *s, size_t length);
  LiteralExpr *stringLiteral(const char *s, size_t length);
  SourceLoc tokenStart() const { return {int32_t(_lexer._startLine), int32_t(_lexer._startColumn)}; }
  SourceLoc lexerPos() const { return {int32_t(_lexer._line), int32_t(_lexer._column)}; }
  // The position just behind the token before the current one.
  SourceLoc prevEnd() const { return _prevEnd; }
  static void setStart(Node *n, SourceLoc s)
  {
    n->_loc.beginLine = s.line;
    n->_loc.beginColumn = s.column;
  }
  static void setEnd(Node *n, SourceLoc e)
  {
    n->_loc.endLine = e.line;
    n->_loc.endColumn = e.column;
  }
  static void setSpan(Node *n, SourceLoc s, SourceLoc e)
  {
    setStart(n, s);
    setEnd(n, e);
  }
  static void copyStart(Node *n, const Node *from) { setStart(n, from->sourceSpan().start()); }
  static void copyEnd(Node *n, const Node *from) { setEnd(n, from->sourceSpan().end()); }
  // The current token's position and width for reports: its width when it starts on the lexer's current
  // line and has one, else 1.
  void tokenReportPosition(int &line, int &column, int &width) const;
  bool newlineBefore() const { return (_lexer._tokenFlags & TF_PREP_EOL) != 0; }
  bool isIdentifier(const char *text) const;
  [[noreturn]] void throwExpected(SQInteger tok);
  void pushDoc(DocObject *slot) { _docStack.push_back(slot); }
  void popDoc();
  void applyPosDirective(const char *text);
  void loopLayoutChecks(const char *what, SourceLoc keyword, SourceLoc bodyEnd);
  Statement *parseBlockStatement();
  Statement *parseDocStringStatement();
  Statement *parseTerminator(SQInteger tok);
  Block *caseBody();
  Expr *parseArrayLiteral();
  Expr *parseCodeBlockExpr();
  Expr *finishCall(Expr *callee, bool nullable);

  Arena *_astArena;
  IdentifierTexts _identifiers{_astArena};
  SQCompilationContext &_context;
  uint32_t _depth = 0;
  ArenaVector<DocObject *> _docStack;
  DocObject _moduleDocObject;
  SQInteger _token = 0;
  const char *_sourceName;
  SQLexer _lexer;
  SQExpressionContext _expressionContext = ECTX_STATEMENT;
  uint64_t _compileFlags;
  SQVM *_vm;
  bool _importsAllowed = true;
  uint32_t _hiddenNameCounter = 0;
  SourceLoc _prevEnd = {1, 0};
  DefaultFlagsChange _defaultChange;
  const char *_source;
  size_t _sourceSize;
};
} // namespace SQCompilation
