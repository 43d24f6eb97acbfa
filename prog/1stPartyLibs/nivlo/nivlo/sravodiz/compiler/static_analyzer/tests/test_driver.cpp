// The driver's shared pieces and its doors: context names, the modifiable lists, bindings of every shape,
// deep sources on a small stack and positions past the text's end.
#include <gtest/gtest.h>
#include <static_analyzer/analyzer.h>
#include <static_analyzer/function_info.h>
#include <static_analyzer/global_names.h>
#include <static_analyzer/symbol_kind.h>
#include <testlib/analyzerKit.h>
#include <testlib/diagRecorder.h>
#include <testlib/testFiles.h>
#include "../../../tests/testlib/vm_fixture.h"
#include <string>
#include <vector>

namespace
{
using namespace SQCompilation;
using Lines = std::vector<std::string>;

TEST(AnalyzerDriver, SymbolContextNames)
{
  const char *const names[] = {"exception", "function", "class", "table", "variable", "binding", "const", "enum",
    "enum const", "parameter", "iteration variable", "import", "synthetic"};
  for (int k = 0; k <= 12; ++k)
    EXPECT_STREQ(symbolContextName(SymbolKind(k)), names[k]) << k;
  EXPECT_STREQ(symbolContextName(SymbolKind(13)), "<unknown>");
  EXPECT_STREQ(symbolContextName(SymbolKind(-1)), "<unknown>");
}

TEST(AnalyzerDriver, ModifiableListsAddOnceAndJoinWithoutTheOwnOwner)
{
  const FunctionExpr *outer = reinterpret_cast<const FunctionExpr *>(0x10);
  const FunctionExpr *inner = reinterpret_cast<const FunctionExpr *>(0x20);
  const FunctionExpr *other = reinterpret_cast<const FunctionExpr *>(0x30);
  char a1[] = "count", a2[] = "count";
  FunctionInfo nested(inner, nullptr);
  nested.addModifiable(a1, outer);
  nested.addModifiable(a2, outer); // an equal text in another buffer
  nested.addModifiable("count", other);
  nested.addModifiable("total", inner);
  ASSERT_EQ(nested.modifiable.size(), 3u);

  FunctionInfo enclosing(inner, nullptr); // its own owner is `inner`: those pairs are dropped
  enclosing.addModifiable("count", other);
  enclosing.joinModifiable(&nested);
  ASSERT_EQ(enclosing.modifiable.size(), 2u);
  EXPECT_EQ(enclosing.modifiable[0].owner, other);
  EXPECT_EQ(enclosing.modifiable[1].owner, outer);
  EXPECT_STREQ(enclosing.modifiable[1].name, "count");
}

class AnalyzerBindings : public VmFixture
{
protected:
  // Translates and analyses src with `bindings` for the analysis alone; the reports as text ids.
  Lines analyzeWith(const std::string &src, const HSQOBJECT *bindings)
  {
    sqtest::DiagnosticsRecorder recorder(v);
    SqASTData *ast = sq_parsetoast(v, src.data(), SQInteger(src.size()), "b.nut", SQTrue, SQTrue);
    EXPECT_NE(ast, nullptr);
    const SQInteger top = sq_gettop(v);
    EXPECT_TRUE(SQ_SUCCEEDED(sq_translateasttobytecode(v, ast, nullptr, src.data(), SQInteger(src.size()), SQTrue)));
    sq_settop(v, top);
    sq_analyzeast(v, ast, bindings, src.data(), SQInteger(src.size()));
    sq_releaseASTData(v, ast);
    EXPECT_EQ(sq_gettop(v), top);
    Lines out;
    for (const sqtest::DiagRecord &d : recorder.diags)
      out.push_back(d.textId + "@" + std::to_string(d.line));
    return out;
  }
  sqtest::DisabledFlagsGuard flags;
};

TEST_F(AnalyzerBindings, EveryShapeOfBindingsIsTaken)
{
  resetGlobalNameTables();
  const std::string src = "local function f(n) { return n }\nreturn f\n";
  EXPECT_EQ(analyzeWith(src, nullptr), Lines{});
  sq_pushinteger(v, 7);
  HSQOBJECT notTable;
  sq_getstackobj(v, -1, &notTable);
  EXPECT_EQ(analyzeWith(src, &notTable), Lines{});
  sq_pop(v, 1);
  // Keys of other types are passed over; a string key is an import the parameter hides.
  sq_newtable(v);
  sq_pushinteger(v, 1);
  sq_pushstring(v, "n", -1);
  sq_newslot(v, -3, SQFalse);
  sq_pushbool(v, SQTrue);
  sq_pushnull(v);
  sq_newslot(v, -3, SQFalse);
  sq_pushstring(v, "n", -1);
  sq_newtable(v);
  sq_newslot(v, -3, SQFalse);
  HSQOBJECT table;
  sq_getstackobj(v, -1, &table);
  EXPECT_EQ(analyzeWith(src, &table), Lines{"ident-hides-ident@1"});
  sq_pop(v, 1);
  EXPECT_EQ(knownBindings.count("n"), 1u);
  EXPECT_EQ(knownBindings.size(), 1u);
  resetGlobalNameTables();
}

std::string repeat(const std::string &s, int n)
{
  std::string out;
  for (int i = 0; i < n; ++i)
    out += s;
  return out;
}

TEST(AnalyzerDriver, SourcesNestedToTheParsersLimitOnASmallStack)
{
  // The deepest nesting of each kind that still parses: every pass walks it on a 512 KiB stack.
  const std::vector<std::string> sources = {
    repeat("{", 250) + repeat("}", 250),
    "local x = " + repeat("(", 30) + "1" + repeat(")", 30) + "\nreturn x\n",
    "local a = {}\nlocal x = a" + repeat(".b", 483) + "\nreturn x\n",
    "local a = 0\nlocal x = a" + repeat(" + 1", 483) + "\nreturn x\n",
    "local a = 0\nlocal x = a" + repeat(" || a", 241) + "\nreturn x\n",
    "local a = 0\nif (a) {}" + repeat(" else if (a) {}", 161) + "\n",
    "local x = " + repeat("function(p) { return ", 23) + "1" + repeat(" }", 23) + "\nreturn x\n",
    "local x = " + repeat("{a = ", 28) + "1" + repeat("}", 28) + "\nreturn x\n",
  };
  std::vector<Lines> got(sources.size());
  ASSERT_TRUE(sqtest::run_on_small_stack([&] {
    for (size_t i = 0; i < sources.size(); ++i)
      got[i] = sqatest::analyze(sources[i]);
  }));
  for (size_t i = 0; i < sources.size(); ++i)
    for (const std::string &l : got[i])
      EXPECT_EQ(l.find("ERROR"), std::string::npos) << i << ": " << l;
  // Nested functions each with a parameter `p` never read: every inner one hides the one around it.
  size_t hidden = 0, unread = 0;
  for (const std::string &l : got[6])
  {
    hidden += l.find("w227") != std::string::npos;
    unread += l.find("w228") != std::string::npos;
  }
  EXPECT_EQ(hidden, 22u);
  EXPECT_EQ(unread, 23u);
}

TEST(AnalyzerDriver, PositionsPastTheTextsEnd)
{
  // The report names a line the text does not have; its suppression and source window find none.
  EXPECT_EQ(sqatest::analyze("local x = 1\n#pos:900:70\nlocal function f(x) { return x } // -w227\nreturn f(x)\n"),
    Lines{"901:17: WARNING: w227 (ident-hides-ident) parameter 'x' hides variable with the same name."});
}
} // namespace
