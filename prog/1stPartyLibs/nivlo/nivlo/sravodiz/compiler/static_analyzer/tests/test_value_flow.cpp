// The value flow, watched through the kit's probe: for each call of probe(...), the state of every identifier
// argument's record and "?" when the name may be null at that point. Merges, closures, try/catch, the branch
// table of `if`, `&&`/`||`/`??`, assert, the null facts of conditions, both passes over loop bodies,
// break/continue and switch cases.
#include <gtest/gtest.h>
#include <testlib/analyzerKit.h>
#include <string>
#include <vector>

namespace
{
using Lines = std::vector<std::string>;

// An expected line reads "line: name=STATE", with "muted" after the line number when the probe is
// reached in the pass that reports nothing. A probe inside a loop therefore needs one entry per
// walk of the body.
struct FlowCase
{
  const char *what;
  const char *source;
  Lines probes;
  // Rows leave this out unless the script needs host functions such as `assert` or `type`, which
  // come in through base_globals().
  bool baseGlobals = false;
};

// The whole list is compared, so a missing, extra or reordered probe fails the row. EXPECT_EQ lets
// the remaining rows run, and the label and script are printed to tell which one failed.
void run_flow_cases(const std::vector<FlowCase> &cases)
{
  for (const FlowCase &c : cases)
    EXPECT_EQ(sqatest::probe(c.source, c.baseGlobals ? sqatest::base_globals() : sqatest::BindingsMaker{}), c.probes)
      << c.what << ":\n"
      << c.source;
}

TEST(AnalyzerValueFlow, MergesClosuresAndTryCatch)
{
  // Line numbers in the expectations count the `\n` in the joined literals, so adding a script
  // line shifts every later entry. A merge to MIXED drops the "?" even when both paths leave null,
  // as for w. In the closure row the outer `local a` loses its state and its null fact, while the
  // `let b` keeps INITIAL and "?".
  run_flow_cases({
    {"the merge of two branches",
      "local function f(c) {\n"
      "  local x\n"
      "  if (c) x = null\n"
      "  else x = null\n"
      "  probe(x)\n"      // one expression in both: kept with the null fact
      "  local y = 0\n"
      "  if (c) y = 1\n"
      "  else y = 1\n"
      "  probe(y)\n"
      "  local z = 0\n"
      "  if (c) z = 1\n"
      "  else z = 2\n"
      "  probe(z)\n"      // two expressions: mixed
      "  local u = 0\n"
      "  if (c) u += 1\n"
      "  probe(u)\n"      // unknown absorbs every state
      "  local w = null\n"
      "  if (c) w = null\n"
      "  probe(w)\n"      // initial against assigned: mixed, the facts cleared
      "}\n"
      "return f\n",
      {"5: x=ASSIGNED?", "9: y=ASSIGNED", "13: z=MIXED", "16: u=UNKNOWN", "19: w=MIXED"}},
    {"a closure sees outer variables as unknown, bindings as they are",
      "local a = null\nlet b = null\nlocal function g() {\n  probe(a, b)\n}\nreturn [g, a, b]\n",
      {"4: a=UNKNOWN b=INITIAL?"}},
    {"try and catch join",
      "local function f(g) {\n"
      "  local x = 0\n"
      "  try { x = 1 } catch (e) { x = 2 }\n"
      "  probe(x)\n"
      "  local y = null\n"
      "  try { y = g() } catch (e) { y = null }\n"
      "  probe(y)\n"
      "}\n"
      "return f\n",
      {"4: x=MIXED", "7: y=MIXED"}},
  });
}

TEST(AnalyzerValueFlow, BranchesOfIfAndOfTheLogicalOperators)
{
  // In the second row `x++` inside the condition leaves x at INITIAL afterwards, and only the
  // assignment in the `else` makes it MIXED. In the assert row both names lose the "?", but the
  // `let` x stays INITIAL while the `local` y, passed to the same kind of call, ends as UNKNOWN.
  run_flow_cases({
    {"the branch table of if",
      "local function f(c) {\n"
      "  local x = null\n"
      "  if (c) { x = 1; return }\n"
      "  probe(x)\n"      // then terminates, no else: as before
      "  if (c) x = null\n"
      "  else return\n"
      "  probe(x)\n"      // else terminates: the then branch
      "  if (c) return\n"
      "  else x = 2\n"
      "  probe(x)\n"      // then terminates: the else branch
      "}\n"
      "return f\n",
      {"4: x=INITIAL?", "7: x=ASSIGNED?", "10: x=ASSIGNED"}},
    {"what the condition does stays in the condition",
      "local function f(c) {\n  local x = 1\n  if (x++ > c) {}\n  probe(x)\n"
      "  if (c) {}\n  else x = null\n  probe(x)\n}\nreturn f\n",
      {"4: x=INITIAL", "7: x=MIXED"}},
    {"&&, || and ??",
      "local function f(c, p) {\n"
      "  local a = c ? null : 1\n"
      "  let b = a && probe(a)\n"          // a true left operand
      "  let d = (p != null) || probe(p)\n" // a false one
      "  let e = a ?? probe(a)\n"
      "  probe(a)\n"                       // either may hold afterwards
      "  return [b, d, e]\n"
      "}\n"
      "return f\n",
      {"3: a=INITIAL", "4: p=UNKNOWN?", "5: a=INITIAL?", "6: a=INITIAL?"}},
    {"assert records the facts of a true condition; as a host function it is an unknown call",
      "local function f(c) {\n"
      "  let x = c ? null : 1\n"
      "  probe(x)\n"
      "  assert(x != null)\n"
      "  probe(x)\n"
      "  local y = c ? null : 1\n"
      "  assert(y != null, \"y\")\n"
      "  probe(y)\n"
      "}\n"
      "return f\n",
      {"3: x=INITIAL?", "5: x=INITIAL", "8: y=UNKNOWN"}, true},
  });
}

TEST(AnalyzerValueFlow, NullFactsOfConditions)
{
  run_flow_cases({
    {"comparisons with null and plain truth",
      "local function f(v, c) {\n"
      "  if (v == null) probe(v)\n"
      "  else probe(v)\n"
      "  if (v != null) probe(v)\n"
      "  else probe(v)\n"
      "  let x = c ? null : {}\n"
      "  if (x) probe(x)\n"
      "  else probe(x)\n"  // false or 0 as well: nothing learnt
      "}\n"
      "return f\n",
      {"2: v=UNKNOWN?", "3: v=UNKNOWN", "4: v=UNKNOWN", "5: v=UNKNOWN?", "7: x=INITIAL", "8: x=INITIAL?"}},
    {"the false facts of || go past a return",
      "local function f(c) {\n  let x = c ? null : 1\n  let y = c ? 1 : null\n"
      "  if (x == null || y == null) return\n  probe(x, y)\n}\nreturn f\n",
      {"5: x=INITIAL y=INITIAL"}},
    {"typeof, type(), in and ?? patterns",
      "local function f(v, c) {\n"
      "  if (typeof v == \"null\") probe(v)\n"
      "  else probe(v)\n"
      "  if (typeof v == \"table\") probe(v)\n"
      "  if (type(v) != \"null\") probe(v)\n"
      "  else probe(v)\n"
      "  let t = c ? null : {}\n"
      "  let k = c ? null : \"k\"\n"
      "  if (k in t) probe(k, t)\n"
      "  if (t?.x ?? false) probe(t)\n"
      "  else probe(t)\n"
      "  if (t?.x ?? true) probe(t)\n"
      "  else probe(t)\n"
      "}\n"
      "return f\n",
      {"2: v=UNKNOWN?", "3: v=UNKNOWN", "4: v=UNKNOWN", "5: v=UNKNOWN", "6: v=UNKNOWN?", "9: k=INITIAL t=INITIAL",
        "10: t=INITIAL", "11: t=INITIAL?", "12: t=INITIAL?", "13: t=INITIAL"},
      true},
    {"a call as the condition proves its arguments; a binding of the call proves nothing",
      "local function f(c, g) {\n"
      "  let t = c ? null : {}\n"
      "  let k = c ? null : 1\n"
      "  if (g(t, k)) probe(t, k)\n"
      "  else probe(t, k)\n"
      "  let r = g(t, k)\n"
      "  if (r) probe(t, k)\n"
      "}\n"
      "return f\n",
      {"4: t=INITIAL k=INITIAL", "5: t=INITIAL? k=INITIAL?", "7: t=INITIAL? k=INITIAL?"}},
    {"names assigned to each other end",
      "local function f(c) {\n  local a = null\n  local b = a\n  a = b\n  b = a\n"
      "  if (a) probe(a, b)\n  probe(a, b)\n}\nreturn f\n",
      {"6: a=ASSIGNED b=ASSIGNED?", "7: a=ASSIGNED? b=ASSIGNED?"}},
  });
}

TEST(AnalyzerValueFlow, LoopsBreakContinueAndSwitch)
{
  // The second pass starts from what the first one left: x is INITIAL in the muted pass and
  // ASSIGNED? in the next. A `for` body shows MIXED at the same point, and after `do` the state is
  // plainly ASSIGNED?, since that body runs at least once. The condition `w != null` clears the
  // "?" only in the second pass. For the nested loops three entries are expected, not four: one
  // from the muted outer pass, two from the reporting one. In the switch row x is MIXED although
  // both cases assign null, because the state before the switch joins in.
  run_flow_cases({
    {"the two passes of while, for and do-while",
      "local function f(c) {\n"
      "  local x = {}\n"
      "  while (c) {\n"
      "    probe(x)\n"
      "    x = null\n"
      "  }\n"
      "  local y = {}\n"
      "  for (local i = 0; i < 3; i++) {\n"
      "    probe(y)\n"
      "    y = null\n"
      "  }\n"
      "  local z = {}\n"
      "  do {\n"
      "    z = null\n"
      "  } while (c)\n"
      "  probe(z)\n"
      "  local w = c ? null : {}\n"
      "  while (w != null) {\n"
      "    probe(w)\n"
      "  }\n"
      "  probe(w)\n"
      "}\n"
      "return f\n",
      {"4 muted: x=INITIAL", "4: x=ASSIGNED?", "9 muted: y=INITIAL", "9: y=MIXED", "16: z=ASSIGNED?",
        "19 muted: w=INITIAL?", "19: w=INITIAL", "21: w=INITIAL?"}},
    {"break merges into the scope after the loop, continue into the loop",
      "local function f(c, d) {\n"
      "  local x = 1\n"
      "  while (c) {\n"
      "    if (d) {\n"
      "      x = null\n"
      "      break\n"
      "    }\n"
      "  }\n"
      "  probe(x)\n"
      "  local y = 1\n"
      "  while (c) {\n"
      "    probe(y)\n"
      "    if (d) {\n"
      "      y = null\n"
      "      continue\n"
      "    }\n"
      "    y = 2\n"
      "  }\n"
      "  probe(y)\n"
      "}\n"
      "return f\n",
      {"9: x=MIXED", "12 muted: y=INITIAL", "12: y=ASSIGNED", "19: y=MIXED"}},
    {"a loop inside the muted pass is walked once",
      "local function f(c, d) {\n  local x = 1\n  while (c) {\n    while (d) {\n      probe(x)\n    }\n  }\n}\nreturn f\n",
      {"5 muted: x=INITIAL", "5 muted: x=INITIAL", "5: x=INITIAL"}},
    {"switch cases start from the state before it and join it",
      "#allow-switch-statement\n"
      "local function f(c, v) {\n"
      "  local x = 1\n"
      "  local y = null\n"
      "  switch (v) {\n"
      "    case 1:\n"
      "      x = null\n"
      "      break\n"
      "    default:\n"
      "      x = null\n"
      "  }\n"
      "  probe(x, y)\n"
      "  local s = 1\n"
      "  while (c) {\n"
      "    switch (v) {\n"
      "      case 1:\n"
      "        s = null\n"
      "        break\n"
      "      case 2:\n"
      "        continue\n"
      "    }\n"
      "    probe(s)\n"
      "  }\n"
      "}\n"
      "return f\n",
      {"12: x=MIXED y=INITIAL?", "22 muted: s=MIXED", "22: s=MIXED"}},
    {"foreach declares unknown iteration variables",
      "local function f(a) {\n  foreach (i, v in a) {\n    probe(i, v)\n  }\n}\nreturn f\n",
      {"3 muted: i=UNKNOWN v=UNKNOWN", "3: i=UNKNOWN v=UNKNOWN"}},
  });
}

// Each body is walked once per enclosing loop plus once: 30 nested loops, 31 walks of the innermost body, the
// last one with reports on.
TEST(AnalyzerValueFlow, DeepLoopNestsWalkEachBodyOncePerEnclosingLoop)
{
  std::string source = "local function f(c) {\n  local x = 1\n";
  for (int i = 0; i < 30; ++i)
    source += "while (c) {\n";
  source += "probe(x)\n";
  for (int i = 0; i < 30; ++i)
    source += "}\n";
  source += "}\nreturn f\n";
  const Lines got = sqatest::probe(source);
  // This has to be an ASSERT: it leaves the test on a wrong count, and got.back() below would be
  // undefined on an empty list.
  ASSERT_EQ(got.size(), 31u);
  // The bound `i + 1 < got.size()` stops short of the last entry, which is the only one without
  // "muted" and is checked on its own below.
  for (size_t i = 0; i + 1 < got.size(); ++i)
    EXPECT_EQ(got[i], "33 muted: x=INITIAL");
  EXPECT_EQ(got.back(), "33: x=INITIAL");
}
} // namespace
