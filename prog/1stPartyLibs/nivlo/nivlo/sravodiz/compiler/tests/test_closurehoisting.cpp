// Closure hoisting: where the pass moves each closure (shown by an outline of the tree dump: declarations,
// functions and the identifiers that took the closures' places), when it leaves one alone, its limits, the
// undo after a split translation, and whole programs giving the same results with the option on and off.
#include "testlib/codegenFixture.h"
#include "testlib/testFiles.h"
#include <optimizations/closureHoisting.h>
#include <sqfuncproto.h>
#include <functional>
#include <sstream>

namespace
{
using namespace sqtest;
using SQCompilation::ClosureHoistingOpt;
using SQCompilation::CO_CLOSURE_HOISTING;
using SQCompilation::FunctionExpr;
using SQCompilation::SqASTData;

// The callback that dump_of gives to sq_dumpast. user must point to a std::string, and each text
// handed over is added at its end, so the dump may arrive in one piece or in many. text has to end
// in a zero byte.
void append_text(const char *text, void *user) { static_cast<std::string *>(user)->append(text); }

std::string dump_of(SQVM *v, SqASTData *ast, bool locations)
{
  std::string out;
  sq_dumpast(v, ast, locations, &append_text, &out);
  return out;
}

// The search starts again from the front after each removal, so a match that only forms when the
// text around a removed piece closes up is removed too. what must not be empty: an empty string is
// found at 0 every time and the loop would not end.
void erase_all(std::string &s, const std::string &what)
{
  for (size_t p; (p = s.find(what)) != std::string::npos;)
    s.erase(p, what.size());
}

// The lines of declarations, functions, constants and generated identifiers of a dump, without the fields
// that every one of them has here.
std::string outline_of(const std::string &dump)
{
  std::istringstream in(dump);
  std::string out;
  for (std::string line; std::getline(in, line);)
  {
    // The words are looked for anywhere in the line because the tree drawing in front of them
    // varies in width. That drawing is kept, so the outline still shows how deep each node sits,
    // with jumps in depth where the lines between were left out.
    if (line.find("VarDecl") == std::string::npos && line.find("FunctionExpr") == std::string::npos &&
        line.find("ConstDecl") == std::string::npos && line.find("Id '$ch") == std::string::npos)
      continue;
    // Only these exact values are cut. A declaration with another type, or a function with another
    // result type, keeps the field in its line and so no longer equals an expected outline that
    // lacks it.
    erase_all(line, ", type = 'any'");
    erase_all(line, ", pure = 0, nodiscard = 0, resultType = 'any'");
    erase_all(line, ", isGlobal = 0");
    out += line + "\n";
  }
  return out;
}

// The fixture owns at most one tree at a time, in ast. hoist replaces it, outline goes through
// hoist, and a test may then walk ast or dump it again. runWith and parsedDump leave it alone, so
// a test can compare a hoisted tree with a fresh parse of the same source.
class HoistingTest : public CodegenTest
{
protected:
  // Releasing the tree takes v, so it is done before the base class tears down its part.
  void TearDown() override
  {
    if (ast)
      sq_releaseASTData(v, ast);
    ast = nullptr;
    CodegenTest::TearDown();
  }

  // Parses src into a kept tree and runs the pass over it (with the option on unless told otherwise); the
  // tree stays for the test to look at.
  SqASTData *hoist(const std::string &src, bool optionOn = true)
  {
    // A test may call this more than once. The earlier tree is released here, so node pointers
    // taken from it must not be used after the next call to hoist or outline.
    if (ast)
      sq_releaseASTData(v, ast);
    ast = sq_parsetoast(v, src.c_str(), SQInteger(src.size()), "hoist.nut", SQFalse, SQTrue);
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot stand in a function
    // that returns one. A failed parse is therefore reported here, and the null goes back to the
    // caller, which outline turns into "(no tree)".
    EXPECT_NE(ast, nullptr) << src;
    if (ast)
    {
      // The option is on only while the pass runs and is cleared right after, so later parses and
      // runs in the same test start with it off. With optionOn false the pass is still called,
      // which lets a test check that it then changes nothing.
      sq_setcompilationoption(v, CO_CLOSURE_HOISTING, optionOn ? SQTrue : SQFalse);
      // The pass works on the tree in place and is given the tree's own arena. The result is seen
      // through ast, with no second tree to release.
      ClosureHoistingOpt(ss, ast->astArena).run(ast->root);
      sq_setcompilationoption(v, CO_CLOSURE_HOISTING, SQFalse);
    }
    return ast;
  }
  std::string outline(const std::string &src, bool locations = false)
  {
    return hoist(src) ? outline_of(dump_of(v, ast, locations)) : std::string("(no tree)");
  }
  // Parses into a tree of its own and releases it before returning. ast stays as it was, so the
  // result can be compared with a dump of the fixture's tree. Locations are included by default to
  // make that comparison as strict as the dump allows.
  std::string parsedDump(const std::string &src, bool locations = true)
  {
    SqASTData *plain = sq_parsetoast(v, src.c_str(), SQInteger(src.size()), "hoist.nut", SQFalse, SQTrue);
    if (!plain)
      return "(no tree)";
    std::string out = dump_of(v, plain, locations);
    sq_releaseASTData(v, plain);
    return out;
  }

  // Runs src with the option on or off, one-shot or split.
  std::string runWith(const std::string &src, bool hoisting, bool split)
  {
    // Every run begins this way, so that a source which declares global constants meets the same
    // state in the second, third and fourth run as in the first. The option is likewise set
    // explicitly for each run and cleared after it.
    forgetGlobalConstants();
    sq_setcompilationoption(v, CO_CLOSURE_HOISTING, hoisting ? SQTrue : SQFalse);
    const std::string got = run(src, split);
    sq_setcompilationoption(v, CO_CLOSURE_HOISTING, SQFalse);
    return got;
  }
  // The four runs of src must agree; their common result.
  std::string runAllWays(const std::string &src, const std::string &what)
  {
    // The one-shot run without hoisting is the reference for the other three. They are checked
    // with EXPECT, so one failure does not hide the others, and the label tells which way of
    // running differed. Returning the reference lets a caller check it against a known value,
    // which then holds for all four runs.
    const std::string plain = runWith(src, false, false);
    EXPECT_EQ(runWith(src, true, false), plain) << what << ": one-shot with hoisting";
    EXPECT_EQ(runWith(src, false, true), plain) << what << ": split";
    EXPECT_EQ(runWith(src, true, true), plain) << what << ": split with hoisting";
    return plain;
  }

  // The function expressions of a tree (the test's own by default) in walk order.
  std::vector<FunctionExpr *> functions(SqASTData *tree = nullptr)
  {
    // A function is recorded before its body is visited, so an outer function comes before the
    // ones inside it. The call to the base visitor is what goes down into the body; without it
    // nested functions would be missed, and the tests look mostly at those.
    struct Collector : SQCompilation::Visitor
    {
      std::vector<FunctionExpr *> found;
      void visitFunctionExpr(FunctionExpr *f) override
      {
        found.push_back(f);
        Visitor::visitFunctionExpr(f);
      }
    } c;
    (tree ? tree : ast)->root->visit(&c);
    return c.found;
  }

  // Null when there is no tree, which hoist and TearDown test before releasing.
  SqASTData *ast = nullptr;
};

// ---- where closures go

// A source with what it shows: the outline of its hoisted tree, or the result of running it.
struct HoistCase
{
  const char *what;
  const char *source;
  // For a program that does not compile this is the error text as run reports it, so a case can
  // also require that hoisting leaves an error unchanged.
  const char *expected;
};

class HoistingOutline : public HoistingTest, public ::testing::WithParamInterface<HoistCase>
{};

TEST_P(HoistingOutline, PlacesTheDeclarations)
{
  EXPECT_EQ(outline(GetParam().source), GetParam().expected) << GetParam().what << "\n" << GetParam().source;
}

// Each `$ch` declaration stands directly in front of the target's statement that contained the
// closure, behind the names the closure reads: in the grandparent case `$ch0` comes after x and
// before p. Inner closures are numbered first, so where an outer one reads `$ch0` that name is
// already declared. The number in `(hoist.nut:N)` is the function's line in the source and does
// not change when it moves, which shows which closure went where. A case without any `$ch` checks
// that nothing moved.
const HoistCase outlineCases[] = {
  {"functions of the root body, in its loops and blocks, stay",
    "local f = function() { return 1 }\n"
    "for (local i = 0; i < 2; i++) { local g = function() { return 2 } }\n"
    "{ local h = function() { return 3 } }\n",
    "|-VarDecl 'local', name = 'f'\n"
    "|     FunctionExpr name = '(hoist.nut:1)'\n"
    "| |   VarDecl 'local', name = 'i'\n"
    "|       VarDecl 'local', name = 'g'\n"
    "|           FunctionExpr name = '(hoist.nut:2)'\n"
    "    VarDecl 'local', name = 'h'\n"
    "        FunctionExpr name = '(hoist.nut:3)'\n"},
  {"a closure of its own parameters, locals and globals goes to the root",
    "local r = 0\n"
    "function top(x) {\n"
    "  local g = function(y) { local z = y * 2\n return z + print }\n"
    "  return g(x)\n"
    "}\n",
    "|-VarDecl 'local', name = 'r'\n"
    "|-VarDecl 'let', name = '$ch0'\n"
    "|     FunctionExpr name = '(hoist.nut:3)'\n"
    "|         |-VarDecl 'local', name = 'z'\n"
    "`-VarDecl 'let', name = 'top'\n"
    "      FunctionExpr name = 'top'\n"
    "          |-VarDecl 'local', name = 'g'\n"
    "          |     Id '$ch0'\n"},
  {"a closure of a body-level local of its grandparent goes into the grandparent",
    "function g() {\n"
    "  local x = 1\n"
    "  function p() { return function() { return x } }\n"
    "  return p()()\n"
    "}\n",
    "  VarDecl 'let', name = 'g'\n"
    "      FunctionExpr name = 'g'\n"
    "          |-VarDecl 'local', name = 'x'\n"
    "          |-VarDecl 'let', name = '$ch0'\n"
    "          |     FunctionExpr name = '(hoist.nut:3)'\n"
    "          |-VarDecl 'let', name = 'p'\n"
    "          |     FunctionExpr name = 'p'\n"
    "          |             Id '$ch0'\n"},
  {"a closure of a loop variable of the grandparent leaves its parent's loop for the parent's top",
    "function g() {\n"
    "  foreach (i in [1, 2]) {\n"
    "    local p = function() {\n"
    "      local s = 0\n"
    "      for (local k = 0; k < 2; k++)\n"
    "        s += (function() { return i })()\n"
    "      return s\n"
    "    }\n"
    "  }\n"
    "}\n",
    "  VarDecl 'let', name = 'g'\n"
    "      FunctionExpr name = 'g'\n"
    "            |   VarDecl 'let', name = 'i'\n"
    "                  VarDecl 'local', name = 'p'\n"
    "                      FunctionExpr name = '(hoist.nut:3)'\n"
    "                          |-VarDecl 'local', name = 's'\n"
    "                          |-VarDecl 'let', name = '$ch0'\n"
    "                          |     FunctionExpr name = '(hoist.nut:6)'\n"
    "                          | |   VarDecl 'local', name = 'k'\n"
    "                          |                   Id '$ch0'\n"},
  {"names of the direct parent, class methods, const values and typed or computed defaults block; a literal "
   "default does not",
    "function g(a) {\n"
    "  local b = 2\n"
    "  if (a) { local c = 3\n local f0 = function() { return c } }\n"
    "  local f1 = function() { return a }\n"
    "  local f2 = function() { return b }\n"
    "  local C = class { function m() { return 1 } }\n"
    "  const K = function() { return 3 }\n"
    "  local f3 = function(q: int = 1) { return q }\n"
    "  local f4 = function(q = print) { return q }\n"
    "  local f5 = function(q = 1) { return q }\n"
    "}\n",
    "|-VarDecl 'let', name = '$ch0'\n"
    "|     FunctionExpr name = '(hoist.nut:11)'\n"
    "`-VarDecl 'let', name = 'g'\n"
    "      FunctionExpr name = 'g'\n"
    "          |-VarDecl 'local', name = 'b'\n"
    "          |     |-VarDecl 'local', name = 'c'\n"
    "          |     `-VarDecl 'local', name = 'f0'\n"
    "          |           FunctionExpr name = '(hoist.nut:4)'\n"
    "          |-VarDecl 'local', name = 'f1'\n"
    "          |     FunctionExpr name = '(hoist.nut:5)'\n"
    "          |-VarDecl 'local', name = 'f2'\n"
    "          |     FunctionExpr name = '(hoist.nut:6)'\n"
    "          |-VarDecl 'local', name = 'C'\n"
    "          |         FunctionExpr name = 'm'\n"
    "          |-ConstDecl name = 'K'\n"
    "          |   FunctionExpr name = '(hoist.nut:8)'\n"
    "          |-VarDecl 'local', name = 'f3'\n"
    "          |     FunctionExpr name = '(hoist.nut:9)'\n"
    "          |-VarDecl 'local', name = 'f4'\n"
    "          |     FunctionExpr name = '(hoist.nut:10)'\n"
    "          `-VarDecl 'local', name = 'f5'\n"
    "                Id '$ch0'\n"},
  {"functions nested in a method can move; in a const value they cannot",
    "function g() {\n"
    "  local C = class { function m() { return function() { return 1 } } }\n"
    "  const K = function() { return function() { return 2 } }\n"
    "}\n",
    "|-VarDecl 'let', name = '$ch0'\n"
    "|     FunctionExpr name = '(hoist.nut:2)'\n"
    "`-VarDecl 'let', name = 'g'\n"
    "      FunctionExpr name = 'g'\n"
    "          |-VarDecl 'local', name = 'C'\n"
    "          |         FunctionExpr name = 'm'\n"
    "          |                 Id '$ch0'\n"
    "          `-ConstDecl name = 'K'\n"
    "              FunctionExpr name = '(hoist.nut:3)'\n"
    "                      FunctionExpr name = '(hoist.nut:3)'\n"},
  {"a function calling itself by its name moves unless its parent binds that name",
    "function g() {\n"
    "  function fact(n) { return n ? n * fact(n - 1) : 1 }\n"
    "  local h = function fib(n) { return n < 2 ? n : fib(n - 1) + fib(n - 2) }\n"
    "}\n",
    "|-VarDecl 'let', name = '$ch0'\n"
    "|     FunctionExpr name = 'fib'\n"
    "`-VarDecl 'let', name = 'g'\n"
    "      FunctionExpr name = 'g'\n"
    "          |-VarDecl 'let', name = 'fact'\n"
    "          |     FunctionExpr name = 'fact'\n"
    "          `-VarDecl 'local', name = 'h'\n"
    "                Id '$ch0'\n"},
  // h itself uses nothing from outside and moves to the root.
  {"a function naming itself stays when its parent declares that name",
    "function g() {\n"
    "  local h = function() {\n"
    "    local self = 5\n"
    "    return function self() { return self }\n"
    "  }\n"
    "}\n",
    "|-VarDecl 'let', name = '$ch0'\n"
    "|     FunctionExpr name = '(hoist.nut:2)'\n"
    "|         |-VarDecl 'local', name = 'self'\n"
    "|             FunctionExpr name = 'self'\n"
    "`-VarDecl 'let', name = 'g'\n"
    "      FunctionExpr name = 'g'\n"
    "            VarDecl 'local', name = 'h'\n"
    "                Id '$ch0'\n"},
  {"nested closures are declared inner first, the outer one reading the inner one's name",
    "function g() {\n"
    "  local m = function() {\n"
    "    local k = function() { return 7 }\n"
    "    return k\n"
    "  }\n"
    "}\n",
    "|-VarDecl 'let', name = '$ch0'\n"
    "|     FunctionExpr name = '(hoist.nut:3)'\n"
    "|-VarDecl 'let', name = '$ch1'\n"
    "|     FunctionExpr name = '(hoist.nut:2)'\n"
    "|         |-VarDecl 'local', name = 'k'\n"
    "|         |     Id '$ch0'\n"
    "`-VarDecl 'let', name = 'g'\n"
    "      FunctionExpr name = 'g'\n"
    "            VarDecl 'local', name = 'm'\n"
    "                Id '$ch1'\n"},
  {"closures of one statement get consecutive declarations in recording order",
    "function g() {\n"
    "  return [function() { return 1 }, function() { return 2 }]\n"
    "}\n"
    "function h() { return function() { return 3 } }\n",
    "|-VarDecl 'let', name = '$ch0'\n"
    "|     FunctionExpr name = '(hoist.nut:2)'\n"
    "|-VarDecl 'let', name = '$ch1'\n"
    "|     FunctionExpr name = '(hoist.nut:2)'\n"
    "|-VarDecl 'let', name = 'g'\n"
    "|     FunctionExpr name = 'g'\n"
    "|             |   Id '$ch0'\n"
    "|                 Id '$ch1'\n"
    "|-VarDecl 'let', name = '$ch2'\n"
    "|     FunctionExpr name = '(hoist.nut:4)'\n"
    "`-VarDecl 'let', name = 'h'\n"
    "      FunctionExpr name = 'h'\n"
    "              Id '$ch2'\n"},
  // The same-statement rule: `a` of the group is not yet declared in front of the group.
  {"a name of the same declaration group keeps the closure in place",
    "local a = 99\n"
    "function outer() {\n"
    "  local a = 1, f = function() { return function() { return a } }\n"
    "  return f()()\n"
    "}\n",
    "|-VarDecl 'local', name = 'a'\n"
    "`-VarDecl 'let', name = 'outer'\n"
    "      FunctionExpr name = 'outer'\n"
    "          | |-VarDecl 'local', name = 'a'\n"
    "          | `-VarDecl 'local', name = 'f'\n"
    "          |       FunctionExpr name = '(hoist.nut:3)'\n"
    "          |               FunctionExpr name = '(hoist.nut:3)'\n"},
  {"a name of the same destructuring keeps the closure in place",
    "function outer(t) {\n"
    "  local {a, f = function() { return function() { return a } }} = t\n"
    "}\n",
    "  VarDecl 'let', name = 'outer'\n"
    "      FunctionExpr name = 'outer'\n"
    "            |-VarDecl 'local', name = 'a'\n"
    "            `-VarDecl 'local', name = 'f'\n"
    "                  FunctionExpr name = '(hoist.nut:2)'\n"
    "                          FunctionExpr name = '(hoist.nut:2)'\n"},
};

TEST_F(HoistingTest, ImportsAndDirectivesStandBetweenTargetsUntouched)
{
  // Each function holds one closure that can go to the root. The declarations must land next to
  // their own functions: `$ch0` after the import, `$ch1` after the directive. Gathering both at
  // the top would change what stands on either side of the directive.
  hoist("import \"math\"\n"
        "function f() { return function() { return 1 } }\n"
        "#allow-switch-statement\n"
        "function g() { return function() { return 2 } }\n");
  // The root's statements, one line each.
  std::istringstream in(dump_of(v, ast, false));
  std::string top;
  // rfind with position 0 only tests whether the line starts with the text. Children of the root
  // have their branch mark in the first column, while deeper nodes are indented, so just the
  // root's own statements are collected. The raw dump is used because outline_of would drop the
  // import and the directive.
  for (std::string line; std::getline(in, line);)
    if (line.rfind("|-", 0) == 0 || line.rfind("`-", 0) == 0)
      top += line + "\n";
  EXPECT_EQ(top, "|-ImportStmt module 'math'\n"
                 "|-VarDecl 'let', name = '$ch0', type = 'any'\n"
                 "|-VarDecl 'let', name = 'f', type = 'any'\n"
                 "|-DirectiveStmt\n"
                 "|-VarDecl 'let', name = '$ch1', type = 'any'\n"
                 "`-VarDecl 'let', name = 'g', type = 'any'\n");
}

// The tests are named by position in the table, so a case inserted in the middle renames all that
// follow it.
INSTANTIATE_TEST_SUITE_P(Hoisting, HoistingOutline, ::testing::ValuesIn(outlineCases),
  [](const ::testing::TestParamInfo<HoistCase> &info) { return "case" + std::to_string(info.index); });

TEST_F(HoistingTest, WithTheOptionClearTheTreeStaysAsParsed)
{
  const std::string src = "function top() { return function() { return 1 } }\nreturn top()()";
  // The pass is run here with the option clear, and its tree must equal a fresh parse, locations
  // included. The outline below then hoists the same source with the option set, which proves that
  // there was something to move and that the first check was not met for lack of a closure.
  hoist(src, false);
  EXPECT_EQ(dump_of(v, ast, true), parsedDump(src));
  EXPECT_EQ(outline(src), "|-VarDecl 'let', name = '$ch0'\n"
                          "|     FunctionExpr name = '(hoist.nut:1)'\n"
                          "|-VarDecl 'let', name = 'top'\n"
                          "|     FunctionExpr name = 'top'\n"
                          "|             Id '$ch0'\n");
}

TEST_F(HoistingTest, DeclarationsAndIdentifiersCarryTheirLocations)
{
  // The declaration is anchored at the statement it stands in front of; the identifier keeps the span of
  // the closure it replaced; the function keeps its own.
  EXPECT_EQ(outline("local r = 0\n"
                    "function top(x) {\n"
                    "  return @(y) y\n"
                    "}\n",
              true),
    "|-VarDecl 'local', name = 'r'  [1:0]\n"
    "|-VarDecl 'let', name = '$ch0'  [2:0]\n"
    "|     FunctionExpr 'lambda' name = '(hoist.nut:3)'  [3:9]\n"
    "`-VarDecl 'let', name = 'top'  [2:0]\n"
    "      FunctionExpr name = 'top'  [2:0]\n"
    "              Id '$ch0'  [3:9]\n");
  // Statement 0 is r, so statement 1 is the declaration of `$ch0`, as the outline above shows. The
  // cast depends on that order. The outline gives only where nodes begin, so the ends are checked
  // on the nodes themselves.
  auto decl = static_cast<SQCompilation::VarDecl *>(ast->root->_statements[1]);
  const SQCompilation::FunctionExpr *fn = static_cast<FunctionExpr *>(decl->_expr);
  EXPECT_EQ(decl->_nameId->sourceSpan().beginLine, 2);
  EXPECT_EQ(decl->_nameId->sourceSpan().endLine, 2);
  EXPECT_EQ(decl->_nameId->sourceSpan().endColumn, 0);
  EXPECT_EQ(decl->lineEnd(), fn->lineEnd());
  EXPECT_EQ(decl->columnEnd(), fn->columnEnd());
  // The binding is a plain `let`: a program cannot assign to it, and it is not part of a
  // destructuring.
  EXPECT_FALSE(decl->_isAssignable);
  EXPECT_FALSE(decl->_isDestructured);

  // In front of a block the anchor is the block's first statement.
  EXPECT_EQ(outline("function g() {\n"
                    "  local x = 1\n"
                    "  {\n"
                    "    local h = function() { return function() { return x } }\n"
                    "  }\n"
                    "}\n",
              true),
    "  VarDecl 'let', name = 'g'  [1:0]\n"
    "      FunctionExpr name = 'g'  [1:0]\n"
    "          |-VarDecl 'local', name = 'x'  [2:2]\n"
    "          |-VarDecl 'let', name = '$ch0'  [4:4]\n"
    "          |     FunctionExpr name = '(hoist.nut:4)'  [4:34]\n"
    "              VarDecl 'local', name = 'h'  [4:4]\n"
    "                  FunctionExpr name = '(hoist.nut:4)'  [4:14]\n"
    "                          Id '$ch0'  [4:34]\n");
}

TEST_F(HoistingTest, LevelsCountTheFunctionsLeft)
{
  // The source has one closure for each kind of move: x sends one out of p into g, i sends one to
  // the top of q, and the last one needs nothing from outside and goes to the root. g, p and q
  // stay where they are.
  hoist("function g() {\n"
        "  local x = 1\n"
        "  function p() { return function() { return x } }\n"
        "  foreach (i in [1]) { local q = function() { return function() { return i } } }\n"
        "  return function() { return 2 }\n"
        "}\n");
  std::vector<int> levels;
  // A level of 0 means the function did not move. The expected values give 1 to a closure that
  // moved within its own parent, and 2 to one that left a single function behind, so the move
  // itself counts as one and each function left adds one more.
  for (FunctionExpr *f : functions())
    levels.push_back(f->_hoistingLevel);
  // In walk order: the last closure, moved from g to the root (its declaration stands in front of g); g; the
  // closure of x, out of p into g; p; q; the closure of i, out of q's loop to q's top.
  EXPECT_EQ(levels, (std::vector<int>{2, 0, 2, 0, 0, 1}));
}

// `static` computes its value once: what is inside stays, and hoisting adds no warning there.
TEST_F(HoistingTest, FunctionsInStaticAndInlineConstStay)
{
  // Without `static` and `const` these closures could move, since they read nothing from outside.
  // The one nested inside the `static` function has to stay as well, not just the function
  // directly under the keyword.
  const std::string src = "local function g() {\n"
                          "  local h = static function() { return function() { return 5 } }\n"
                          "  local k = const function() { return 6 }\n"
                          "  return h()() + k()\n"
                          "}\n"
                          "return g()\n";
  EXPECT_EQ(outline(src).find("$ch"), std::string::npos) << outline(src);
  // The outline above has already parsed the source, so the list is emptied before each run to
  // hold the warnings of that run alone. Both runs return 5 + 6 = 11, and their warnings must be
  // the same in number, text and order.
  warnings.clear();
  EXPECT_EQ(runWith(src, false, false), "11");
  const std::vector<std::string> plain = warnings;
  warnings.clear();
  EXPECT_EQ(runWith(src, true, false), "11");
  EXPECT_EQ(warnings, plain);
}

TEST_F(HoistingTest, NamesStartFromZeroOnEveryParse)
{
  // Two closures are needed to see the numbering. The second outline parses the source afresh, and
  // a counter that carried on from the first would name them `$ch2` and `$ch3`.
  const std::string src = "function g() { return [function() { return 1 }, function() { return 2 }] }";
  const std::string first = outline(src);
  EXPECT_NE(first.find("'$ch1'"), std::string::npos) << first;
  EXPECT_EQ(outline(src), first);
}

// ---- limits

std::string locals(int n, const char *prefix)
{
  std::string out;
  for (int i = 0; i < n; i++)
    out += std::string("local ") + prefix + std::to_string(i) + " = " + std::to_string(i) + "\n";
  return out;
}

TEST_F(HoistingTest, ATargetTakesNamesUpTo200)
{
  // Four closures that read nothing from outside, so only the room left at the root decides how
  // many move. Each has a line of its own, which makes it possible to tell from the outline which
  // ones did.
  const std::string four = "function f() {\n"
                           "  local a = function() { return 1 }\n"
                           "  local b = function() { return 2 }\n"
                           "  local c = function() { return 3 }\n"
                           "  local d = function() { return 4 }\n"
                           "  return a() + b() + c() + d()\n"
                           "}\n"
                           "return f()\n";
  // 197 locals and f make 198 names at the root: the first two recorded closures fit.
  std::string o = outline(locals(197, "v") + four);
  EXPECT_NE(o.find("|-VarDecl 'let', name = '$ch0'\n"
                   "|     FunctionExpr name = '(hoist.nut:199)'\n"
                   "|-VarDecl 'let', name = '$ch1'\n"
                   "|     FunctionExpr name = '(hoist.nut:200)'\n"
                   "|-VarDecl 'let', name = 'f'\n"),
    std::string::npos)
    << o;
  // c and d found no room and stay inside f. The program must still work with two closures moved
  // and two in place, and gives 1 + 2 + 3 + 4 = 10 in all four runs.
  EXPECT_EQ(o.find("'$ch2'"), std::string::npos) << o;
  EXPECT_EQ(runAllWays(locals(197, "v") + four, "198 names"), "10");

  // With 200 names nothing more is declared there.
  o = outline(locals(199, "v") + four);
  // 199 locals and f are already 200 names. The closing quote is left out of the search so that
  // any generated number would be found, in a declaration or in an identifier.
  EXPECT_EQ(o.find("'$ch"), std::string::npos) << o;
}

// ---- the kept tree of a split compilation

TEST_F(HoistingTest, ATranslationLeavesTheKeptTreeAsParsed)
{
  // The first source moves one closure, the second moves two that are nested, so that undoing has
  // to put the inner one back inside the outer one. The last does not translate, and its tree must
  // be restored all the same.
  const std::string sources[] = {
    "function top(x) { local g = function(y) { return y * 2 }\n return g(x) }\nreturn top(4)",
    "function g() { local m = function() { local k = function() { return 7 }\n return k }\n return m()() }\n"
    "return g()",
    // A failing translation is undone as well.
    "function top() { local g = function() { return 1 }\n return undefined_name_here }\n"
    "local x = 1\nx <- 2",
  };
  sq_setcompilationoption(v, CO_CLOSURE_HOISTING, SQTrue);
  for (const std::string &src : sources)
  {
    SqASTData *kept = sq_parsetoast(v, src.c_str(), SQInteger(src.size()), "kept.nut", SQFalse, SQTrue);
    ASSERT_NE(kept, nullptr) << src;
    // Taken with locations, so that an undo which restored the shape of the tree but not its
    // positions would be noticed.
    const std::string before = dump_of(v, kept, true);
    SQObjectPtr first, second;
    const bool ok = SQCompilation::TranslateASTToBytecode(v, kept, nullptr, src.c_str(), SQInteger(src.size()), first,
      true);
    EXPECT_EQ(dump_of(v, kept, true), before) << src;
    // The dump does not show hoisting levels, so they are checked on the nodes. A level left over
    // from the first translation would otherwise pass unseen.
    for (FunctionExpr *f : functions(kept))
      EXPECT_EQ(f->_hoistingLevel, 0) << src;
    // The failing source ends its checks here, as first holds a function only after a translation
    // that succeeded.
    if (ok)
    {
      // The translation did hoist: the main function's first nested function is the hoisted one.
      ASSERT_GT(_funcproto(first)->_nfunctions, 0);
      // The hoisted declaration stands in front of the function it came from, so it is the first
      // function the main one creates. Without this check an unchanged tree could simply mean that
      // nothing had been hoisted. The count is asserted before it because index 0 must exist.
      EXPECT_EQ(_funcproto(_funcproto(first)->_functions[0])->_hoisted, 1) << src;
      // A second translation sees the same tree and hoists the same way.
      forgetGlobalConstants();
      EXPECT_TRUE(SQCompilation::TranslateASTToBytecode(v, kept, nullptr, src.c_str(), SQInteger(src.size()), second,
        true));
      EXPECT_EQ(dump_of(v, kept, true), before) << src;
      // Equal trees are not enough: the code generated from them is compared too, to show that the
      // second translation makes the same choices as the first.
      EXPECT_EQ(code_lines(_funcproto(second)), code_lines(_funcproto(first))) << src;
    }
    sq_releaseASTData(v, kept);
  }
  sq_setcompilationoption(v, CO_CLOSURE_HOISTING, SQFalse);
}

// ---- programs: the same results with the option on and off

class HoistingPrograms : public HoistingTest, public ::testing::WithParamInterface<HoistCase>
{};

TEST_P(HoistingPrograms, GiveTheSameResultBothWays)
{
  // runAllWays ties the other three runs to the plain one, so comparing its result with the
  // expected text fixes the value for all four.
  EXPECT_EQ(runAllWays(GetParam().source, GetParam().what), GetParam().expected) << GetParam().source;
}

// The results are chosen so that a wrong binding shows. In the grandparent case x becomes 4 after
// the closure's hoisted declaration has run, and 8 rather than 6 proves that the closure shares
// the variable and holds no copy. With shadowed names, r grows by 5 from foreach, 7 from catch and
// 0 + 1 from the for loop, then by 100 + 200 from the body-level i and e and 1000 from p's own k,
// which makes 1313. Reading a body-level i or e inside the loop or catch would give a different
// sum.
const HoistCase programCases[] = {
  // The same-statement rule: the innermost closure reads the group's `a`, not the root's.
  {"a name of the same group",
    "local a = 99\n"
    "function outer() {\n"
    "  local a = 1, f = function() { return function() { return a } }\n"
    "  return f()()\n"
    "}\n"
    "return outer()\n",
    "1"},
  {"a name of the same group without a root name",
    "function outer() {\n"
    "  local a = 1, f = function() { return function() { return a } }\n"
    "  return f()()\n"
    "}\n"
    "return outer()\n",
    "1"},
  {"a name of the same group at the root",
    "local a = 1, f = function() { return function() { return a } }\n"
    "return f()()\n",
    "1"},
  // A function's own name is not visible to the closures inside it; the closure stays and fails the same.
  {"a function's own name used by a closure inside it",
    "function g() {\n"
    "  function fact(n) { return (function() { return n ? n * fact(n - 1) : 1 })() }\n"
    "  return fact(5)\n"
    "}\n"
    "return g()\n",
    "compile error: ERROR: Unknown variable [fact]"},
  {"a name of the same destructuring",
    "function outer(t) {\n"
    "  local {a, f = function() { return function() { return a } }} = t\n"
    "  return f()()\n"
    "}\n"
    "return outer({a = 5})\n",
    "5"},
  {"closures made in loops inside functions",
    "function sum(n) {\n"
    "  local total = 0\n"
    "  for (local i = 0; i < n; i++) {\n"
    "    local sq = function(x) { return x * x }\n"
    "    local add = @(a, b) a + b\n"
    "    total = add(total, sq(i))\n"
    "  }\n"
    "  return total\n"
    "}\n"
    "return sum(10)\n",
    "285"},
  {"a closure of a grandparent's local",
    "function g() {\n"
    "  local x = 3\n"
    "  function p() { return function() { return x * 2 } }\n"
    "  x = 4\n"
    "  return p()()\n"
    "}\n"
    "return g()\n",
    "8"},
  {"a closure of a loop variable, out of the parent's loop",
    "function g() {\n"
    "  local s = 0\n"
    "  foreach (i in [1, 2, 3]) {\n"
    "    local p = function() {\n"
    "      local t = 0\n"
    "      for (local k = 0; k < 2; k++)\n"
    "        t += (function() { return i })()\n"
    "      return t\n"
    "    }\n"
    "    s += p()\n"
    "  }\n"
    "  return s\n"
    "}\n"
    "return g()\n",
    "12"},
  {"nested closures moving together",
    "function g() {\n"
    "  local m = function() { local k = function(n = 2) { return 7 * n }\n return k }\n"
    "  return m()()\n"
    "}\n"
    "return g()\n",
    "14"},
  {"a named function calling itself",
    "function g() {\n"
    "  function fact(n) { return n ? n * fact(n - 1) : 1 }\n"
    "  local h = function fib(n) { return n < 2 ? n : fib(n - 1) + fib(n - 2) }\n"
    "  return fact(4) + h(6)\n"
    "}\n"
    "return g()\n",
    "32"},
  {"a closure naming itself while its parent declares that name",
    "function g() {\n"
    "  local self = 10\n"
    "  local h = function() { return function self() { return self } }\n"
    "  return h()() == self ? 1 : 2\n"
    "}\n"
    "return g()\n",
    "2"},
  {"classes inside functions",
    "function g(b0) {\n"
    "  local C = class {\n"
    "    v = 0\n"
    "    function constructor(x) { this.v = x }\n"
    "    function get() { return (function() { return 5 })() + this.v }\n"
    "    function add(k) { return function(y) { return y + k } }\n"
    "  }\n"
    "  return C(b0).get() + C(0).add(b0)(1)\n"
    "}\n"
    "return g(3)\n",
    "12"},
  {"destructured parameters with defaults",
    "function g(t) {\n"
    "  local h = function({a = 1, b = 2}, [c, d]) { return a * 1000 + b * 100 + c * 10 + d }\n"
    "  return h(t, [3, 4]) + h({a = 5}, [6, 7])\n"
    "}\n"
    "return g({b = 9})\n",
    "7201"},
  {"loop and catch variables shadowing body-level names",
    "function g() {\n"
    "  local i = 100, e = 200\n"
    "  local r = 0\n"
    "  foreach (i in [5]) r += (function() { return function() { return i } })()()\n"
    "  try { throw 7 } catch (e) { r += (function() { return function() { return e } })()() }\n"
    "  function p() { local k = 1000\n return function() { return k } }\n"
    "  for (local k = 0; k < 2; k++) r += (function() { return function() { return k } })()()\n"
    "  return r + (function() { return function() { return i + e } })()() + p()()\n"
    "}\n"
    "return g()\n",
    "1313"},
  {"a for variable may not shadow a local: the same error",
    "function g() {\n"
    "  local i = 100\n"
    "  local f = function() { return function() { return 1 } }\n"
    "  for (local i = 0; i < 2; i++) f()\n"
    "}\n"
    "return g()\n",
    "compile error: ERROR: Local variable name 'i' conflicts with existing local variable"},
  {"directives between hoisting targets",
    "function f() { return function() { return 1 } }\n"
    "#allow-switch-statement\n"
    "function g(x) { switch (x) { case 1: return (function() { return 2 })()\n default: return 0 } }\n"
    "#forbid-switch-statement\n"
    "function h() { return function() { return 3 } }\n"
    "return f()() + g(1) + h()()\n",
    "6"},
  // Inside an inline const a read of a hoisted binding would be no compile-time constant.
  {"functions in an inline const stay",
    "local function g() { return const function() { return function() { return 1 } } }\n"
    "return g()()()\n",
    "1"},
  {"a closure using a name declared later at the root",
    "function g() { return function() { return later } }\n"
    "local later = 4\n"
    "return g()()\n",
    "compile error: ERROR: Unknown variable [later]"},
};

INSTANTIATE_TEST_SUITE_P(Hoisting, HoistingPrograms, ::testing::ValuesIn(programCases),
  [](const ::testing::TestParamInfo<HoistCase> &info) { return "case" + std::to_string(info.index); });

// Every program of the script corpus: the same result or error text with the option on and off, one-shot
// and split.
TEST_F(HoistingTest, TheScriptCorpusRunsTheSameWithAndWithoutHoisting)
{
  const std::string dir = NIVLO_SCRIPT_DIR;
  const std::vector<std::string> names = nut_files(dir);
  // An empty list would let the loop below pass without running anything, so a missing or empty
  // directory has to fail here.
  ASSERT_FALSE(names.empty()) << dir;
  // There are no expected values for these scripts. The plain run of each is the reference for its
  // three other runs, and the file name serves as the label in a failure.
  for (const std::string &n : names)
    runAllWays(read_text(dir + "/" + n), n);
}

// ---- deep nesting on a small stack

TEST_F(HoistingTest, FunctionsNestedToTheParsersLimitOnASmallStack)
{
  // 22 nested functions under a local are the parser's deepest; the innermost uses the outermost's
  // parameter, so every closure is analysed against every scope around it, and all but the outermost's
  // direct child (which uses its parent's name) move into the outermost function.
  const int depth = 22;
  // The source becomes `local x = function(p0) { return function(p1) { return ... p0 + p21 } }`,
  // with one closing brace per function, followed by a chain of calls.
  std::string src = "local x = ";
  for (int i = 0; i < depth; i++)
    src += "function(p" + std::to_string(i) + ") { return ";
  src += "p0 + p" + std::to_string(depth - 1);
  for (int i = 0; i < depth; i++)
    src += " }";
  src += "\nreturn x";
  // The calls pass 1, 2 and so on up to 22, one to each level. p0 is therefore 1 and p21 is 22,
  // which gives the 23 expected below.
  for (int i = 0; i < depth; i++)
    src += "(" + std::to_string(i + 1) + ")";
  std::string on, off;
  // Both runs happen on the small stack, the hoisting one first, and hand their results out
  // through the captured strings. The assertion comes before these are read, since they mean
  // nothing if the call did not succeed.
  ASSERT_TRUE(run_on_small_stack([&] {
    on = runWith(src, true, false);
    off = runWith(src, false, false);
  }));
  EXPECT_EQ(off, "23");
  EXPECT_EQ(on, off);
  const std::string o = outline(src);
  // Of the 22 functions the outermost stays, being in the root body, and so does its direct child,
  // which reads p0 from its parent. The other 20 move and take the names `$ch0` to `$ch19`, so
  // finding 19 and not 20 fixes the count exactly.
  EXPECT_NE(o.find("'$ch19'"), std::string::npos) << o;
  EXPECT_EQ(o.find("'$ch20'"), std::string::npos) << o;
}
} // namespace
