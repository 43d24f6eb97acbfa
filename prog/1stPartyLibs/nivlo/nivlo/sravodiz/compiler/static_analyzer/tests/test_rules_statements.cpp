// The statement sequence and loop rules: code after a jump, a `while` that lost its `do`, variables written
// twice or copied back, layout that contradicts the structure, duplicate and falling-through cases, `for`
// headers that mix variables and loops that always leave.
#include <gtest/gtest.h>
#include <testlib/analyzerKit.h>
#include <string>
#include <vector>

namespace
{
TEST(AnalyzerRulesStatements, UnreachableCode)
{
  // A row holds a label, a script and the findings expected for it. Findings of other rules belong
  // in the list too, such as the w224 here. In the second row the `break` behind `return 1;` is
  // expected to pass, while `f(3)` behind a `break` is not.
  sqatest::run_rule_cases({
    {"empty statements after a return", "local function h(x) {\n  if (x) {\n    return x; ; ;\n  }\n  return x; ; x();\n}\nreturn h\n", {"5:12: WARNING: w205 (unreachable-code) Unreachable code after 'return'.",
        "3:16: WARNING: w224 (empty-body) 'then' branch of 'if' has an empty body."}},
    {"each terminator, and a break after a return", "#allow-switch-statement\nlocal function h(x, f) {\n  foreach (v in x) {\n    if (v) {\n      continue\n      f(1)\n    }\n    if (f) {\n      throw \"e\"\n      f(2)\n    }\n  }\n  switch (x) {\n    case 1: return 1; break\n    case 2:\n      break\n      f(3)\n  }\n}\nreturn h\n", {"6:6: WARNING: w205 (unreachable-code) Unreachable code after 'continue'.",
        "10:6: WARNING: w205 (unreachable-code) Unreachable code after 'throw'.",
        "17:6: WARNING: w205 (unreachable-code) Unreachable code after 'break'."}},
    {"one report per block", "local function h(x) {\n  return x\n  x()\n  return x\n  x()\n}\nreturn h\n", {"3:2: WARNING: w205 (unreachable-code) Unreachable code after 'return'."}},
  });
}

TEST(AnalyzerRulesStatements, ForgottenDo)
{
  sqatest::run_rule_cases({
    {"a block and then a while", "local function h(x, a, b) {\n  a()\n  while (x) b()\n  { a(); } while (x) b();\n}\nreturn h\n", {"4:11: WARNING: w266 (forgotten-do) 'while' after the statement list (forgot 'do' ?)"}},
  });
}

// The same rows in short blocks and in blocks long enough to be scanned through an index of their
// expressions: statements that end no scan are added before the return, and the findings stay the same.
TEST(AnalyzerRulesStatements, AssignedTwice)
{
  const std::vector<sqatest::RuleCase> cases = {
    {"plain variables", "local function h(x, f) {\n  x = 1\n  x = 2\n  f()\n  x = 1\n  x = 2\n  x = 3\n  return x\n}\nreturn h\n", {"3:2: WARNING: w206 (assigned-twice) Variable is assigned twice successively.",
        "6:2: WARNING: w206 (assigned-twice) Variable is assigned twice successively.",
        "7:2: WARNING: w206 (assigned-twice) Variable is assigned twice successively."}},
    {"a read, a call or the target on the right", "local function h(x, y, f) {\n  x = 1\n  y = x\n  x = 2\n  f()\n  x = 1\n  f()\n  x = 2\n  f()\n  x = 1\n  x = x + 1\n  f()\n  x += 1\n  x = 5\n  return [x, y]\n}\nreturn h\n", {"14:2: WARNING: w206 (assigned-twice) Variable is assigned twice successively."}},
    {"slots", "local function h(a, i, j, f) {\n  a[i] = 1\n  a[i] = 2\n  f()\n  a[i] = 1\n  i = j\n  a[i] = 2\n  f()\n  a[i++] = 1\n  a[i++] = 2\n  f()\n  a.x = 1\n  a.y = 2\n  a.x = 3\n  return a\n}\nreturn h\n", {"3:2: WARNING: w206 (assigned-twice) Variable is assigned twice successively.",
        "14:2: WARNING: w206 (assigned-twice) Variable is assigned twice successively."}},
    {"on one line", "local function h(x) {\n  x = 1; x = 2;\n  return x\n}\nreturn h\n", {"2:9: WARNING: w206 (assigned-twice) Variable is assigned twice successively.",
        "3:2: WARNING: w315 (invalid-indentation) Invalid indentation. Pay attention to lines 2 and 3."}},
  };
  sqatest::run_rule_cases(cases);
  std::vector<std::string> longSources;
  for (const sqatest::RuleCase &c : cases)
  {
    std::string source = c.source, pad = "  local pad = {}\n";
    for (int i = 0; i < 40; ++i)
      pad += "  pad.k" + std::to_string(i) + " <- " + std::to_string(i) + "\n";
    // The two spaces in the pattern select the return inside the function and pass over the final
    // `return h` at column 0. Inserting at `at + 1` keeps the newline in front of the padding, so
    // the lines above keep their numbers. A new row needs a return indented this way, or `rfind`
    // finds nothing.
    const size_t at = source.rfind("\n  return ");
    longSources.push_back(source.insert(at + 1, pad));
  }
  // The c_str() pointers are taken in a second loop, once longSources has stopped growing, so no
  // push_back can move the strings under them. longSources must also outlive the run below.
  std::vector<sqatest::RuleCase> longCases;
  for (size_t i = 0; i < cases.size(); ++i)
    longCases.push_back({cases[i].what, longSources[i].c_str(), cases[i].lines});
  sqatest::run_rule_cases(longCases);
}

// Scans that cross 20 statements which end none of them, in a block long enough for the index.
TEST(AnalyzerRulesStatements, AssignedTwiceAcrossLongBlocks)
{
  std::string pad;
  for (int i = 0; i < 20; ++i)
    pad += "  pad.k" + std::to_string(i) + " <- " + std::to_string(i) + "\n";
  const std::string source = "local function h(x, a, i, f) {\n  local pad = {}\n  x = 1\n" + pad + "  x = 2\n  a[i] = 1\n" + pad +
    "  i++\n" + pad + "  a[i] = 2\n  x = 3\n" + pad + "  pad.q <- x\n  x = 4\n" + pad + "  f()\n  x = 5\n  return x\n}\nreturn h\n";
  sqatest::run_rule_cases({{"reads, calls and key changes far apart", source.c_str(), {"24:2: WARNING: w206 (assigned-twice) Variable is assigned twice successively.",
        "68:2: WARNING: w206 (assigned-twice) Variable is assigned twice successively."}}});
}

TEST(AnalyzerRulesStatements, AssignedBack)
{
  sqatest::run_rule_cases({
    {"copies written back", "local function h(a, b, g) {\n  local t = a\n  a = t\n  g()\n  t = a\n  g()\n  a = t\n  g()\n  b = (a)\n  a = b\n  g()\n  local u = 1, v = 2\n  a = u\n  g()\n  b = a\n  ;\n  a = b\n  return [a, b, t, u, v]\n}\nreturn h\n", {"3:2: WARNING: w330 (assigned-back) Assignment writes back the value that was just copied from this expression.",
        "10:2: WARNING: w330 (assigned-back) Assignment writes back the value that was just copied from this expression.",
        "17:2: WARNING: w330 (assigned-back) Assignment writes back the value that was just copied from this expression."}},
  });
}

// What counts is a body on its own line at the column of its own statement. After `else if (d)`
// the call at column 2 is quiet, since that inner `if` starts at column 7. A braced body is quiet
// as well, even with its call at the column of the `while`.
TEST(AnalyzerRulesStatements, SuspiciousFormatting)
{
  sqatest::run_rule_cases({
    {"a branch at the column of its if", "local function h(c, d, x) {\n  if (c)\n  x();\n  if (c) x()\n  else if (d)\n  x();\n  if (c)\n    x()\n}\nreturn h\n", {"3:2: WARNING: w262 (suspicious-formatting) Suspicious code formatting."}},
    {"loop bodies", "local function h(c, x) {\n  while (c)\n  x();\n  for (local i = 0; i < 2; i++)\n  x();\n  foreach (v in c)\n  x(v);\n  while (c) {\n  x() }\n}\nreturn h\n", {"3:2: WARNING: w262 (suspicious-formatting) Suspicious code formatting.",
        "5:2: WARNING: w262 (suspicious-formatting) Suspicious code formatting.",
        "7:2: WARNING: w262 (suspicious-formatting) Suspicious code formatting."}},
  });
}

TEST(AnalyzerRulesStatements, InvalidIndentation)
{
  std::string lines10and11;
  for (int i = 1; i < 9; ++i)
    lines10and11 += "// line " + std::to_string(i) + "\n";
  lines10and11 += "if (1 < 2) {\n     ::print(1)\n       ::print(2)\n}\n";
  sqatest::run_rule_cases({
    {"lines 10 and 11 at columns 5 and 7", lines10and11.c_str(), {"11:7: WARNING: w315 (invalid-indentation) Invalid indentation. Pay attention to lines 10 and 11."}},
    {"statements on one line, and empty statements", "local function h(x) {\n  x(); x()\n  ;\n  x()\n}\nreturn h\n", {"4:2: WARNING: w315 (invalid-indentation) Invalid indentation. Pay attention to lines 2 and 4."}},
  });
}

TEST(AnalyzerRulesStatements, SwitchCases)
{
  // For a missed break, the last label of the switch is exempt: `case 2` is quiet when it closes
  // the switch and reported once a `default` follows. The position is that of the last statement
  // in nested blocks, even an empty one, hence 6:13 for the `;` after `g()`. In the final row an
  // empty case, a body ending in an empty block and an `if` whose two branches both return must
  // all stay quiet.
  sqatest::run_rule_cases({
    {"duplicate values", "#allow-switch-statement\nlocal function h(v, f) {\n  switch (v) {\n    case 1: f(); break\n    case 2: break\n    case 1: break\n    case (1): break\n    case \"a\": break\n    case 1: break\n  }\n}\nreturn h\n", {"6:9: WARNING: w211 (duplicate-case) Duplicate case value.",
        "9:9: WARNING: w211 (duplicate-case) Duplicate case value.",
        "9:9: WARNING: w211 (duplicate-case) Duplicate case value."}},
    {"missed break without default", "#allow-switch-statement\nlocal function h(v, f, g) {\n  switch (v) { case 1: f(); case 2: g(); }\n}\nreturn h\n", {"3:23: WARNING: w275 (missed-break) A 'break' statement is probably missing in a 'switch' statement."}},
    {"missed break with default", "#allow-switch-statement\nlocal function h(v, f, g) {\n  switch (v) { case 1: f(); case 2: g(); default: f() }\n}\nreturn h\n", {"3:23: WARNING: w275 (missed-break) A 'break' statement is probably missing in a 'switch' statement.",
        "3:36: WARNING: w275 (missed-break) A 'break' statement is probably missing in a 'switch' statement."}},
    {"the report goes to the last statement", "#allow-switch-statement\nlocal function h(v, f, g) {\n  switch (v) {\n    case 1:\n      f()\n      { g(); ; }\n    case 2: return 1;\n    default: f()\n  }\n}\nreturn h\n", {"6:13: WARNING: w275 (missed-break) A 'break' statement is probably missing in a 'switch' statement."}},
    {"cases that leave", "#allow-switch-statement\nlocal function h(v, t, f) {\n  foreach (x in t) {\n    switch (v) {\n      case 1: return 1;\n      case 2: throw \"e\"\n      case 3: continue\n      case 4:\n      case 5: { f(); break; }\n      case 6: { f(); { } }\n      case 7: if (x) return 1; else return 2\n      default: f()\n    }\n  }\n}\nreturn h\n", {}},
  });
}

TEST(AnalyzerRulesStatements, ForLoopVariables)
{
  sqatest::run_rule_cases({
    {"condition and modifier", "local function h(n, j) {\n  for (local i = 0; j < n; i++) {}\n  for (local i = 0; i < n; j++) {}\n  for (local i = 0; n > i; i++) {}\n  for (local i = 0; j < n; j += 1) {}\n  for (j = 0; n < 1; j += 1) {}\n  for (local i = 0; (j < n); i = j) {}\n  return j\n}\nreturn h\n", {"2:20: WARNING: w279 (mismatch-loop-variable) The variable used in for-loop does not match the initialized one.",
        "3:27: WARNING: w279 (mismatch-loop-variable) The variable used in for-loop does not match the initialized one.",
        "5:20: WARNING: w279 (mismatch-loop-variable) The variable used in for-loop does not match the initialized one.",
        "5:27: WARNING: w279 (mismatch-loop-variable) The variable used in for-loop does not match the initialized one.",
        "5:13: WARNING: w228 (declared-never-used) variable 'i' was declared but never used.",
        "6:14: WARNING: w279 (mismatch-loop-variable) The variable used in for-loop does not match the initialized one.",
        "7:13: WARNING: w228 (declared-never-used) variable 'i' was declared but never used."}},
  });
}

TEST(AnalyzerRulesStatements, UnconditionalLoopExits)
{
  sqatest::run_rule_cases({
    {"jumps in catch bodies are conditional", "local function h(x, f) {\n  while (x) {\n    try {\n      f()\n    }\n    catch (e) {\n      break\n    }\n  }\n  while (x) {\n    try {\n      return f()\n    }\n    catch (e) {\n      continue\n    }\n  }\n}\nreturn h\n", {"12:6: WARNING: w217 (unconditional-terminated-loop) Unconditional 'return' inside a loop."}},
    {"a jump always taken", "local function h(x, y, f) {\n  while (x) {\n    if (y) continue\n    break\n  }\n  while (x) {\n    f()\n    break\n  }\n  foreach (v in x) {\n    if (v) break\n    return v\n  }\n  do {\n    f()\n    throw \"e\"\n  } while (x)\n  for (;;) {\n    f()\n    continue\n  }\n  while (x) {\n    while (y)\n      break\n    f()\n  }\n}\nreturn h\n", {"8:4: WARNING: w217 (unconditional-terminated-loop) Unconditional 'break' inside a loop.",
        "12:4: WARNING: w217 (unconditional-terminated-loop) Unconditional 'return' inside a loop.",
        "16:4: WARNING: w217 (unconditional-terminated-loop) Unconditional 'throw' inside a loop.",
        "20:4: WARNING: w217 (unconditional-terminated-loop) Unconditional 'continue' inside a loop.",
        "24:6: WARNING: w217 (unconditional-terminated-loop) Unconditional 'break' inside a loop."}},
  });
}

TEST(AnalyzerRulesStatements, MutedInTheFirstLoopPass)
{
  sqatest::run_rule_cases({
    {"loop bodies report once", "#allow-switch-statement\nlocal function h(t, f) {\n  foreach (v in t) {\n    local w = v\n    w = 1\n    w = 2\n    switch (w) {\n      case 1: f()\n      case 1: f()\n      default: f()\n    }\n    for (local i = 0; w < 2; i++)\n      f(i)\n  }\n}\nreturn h\n", {"6:4: WARNING: w206 (assigned-twice) Variable is assigned twice successively.",
        "9:11: WARNING: w211 (duplicate-case) Duplicate case value.",
        "8:14: WARNING: w275 (missed-break) A 'break' statement is probably missing in a 'switch' statement.",
        "9:14: WARNING: w275 (missed-break) A 'break' statement is probably missing in a 'switch' statement.",
        "12:22: WARNING: w279 (mismatch-loop-variable) The variable used in for-loop does not match the initialized one."}},
  });
}
} // namespace
