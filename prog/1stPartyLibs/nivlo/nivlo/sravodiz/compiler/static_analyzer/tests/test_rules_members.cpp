// The member access and mutation rules: `this` in static members, enum constants read through their enum,
// fields missing from host values, shared mutable defaults, lambda parameters and containers changed in their
// own loop.
#include <gtest/gtest.h>
#include <static_analyzer/symbol_info.h>
#include <static_analyzer/value_ref.h>
#include <static_analyzer/var_scope.h>
#include <testlib/analyzerKit.h>
#include <string>
#include <vector>

namespace
{
// A static method has no instance behind this, so it can reach static members alone.
TEST(AnalyzerRulesMembers, AccessFromStaticMembers)
{
  // In the first row y is declared but is a per-instance field, so reading it is reported just
  // like the undeclared x. The static x of the second row is declared after the method that reads
  // it, so order within the class must not matter. In the nested row g is a plain method inside a
  // static one and stays quiet; the nearest enclosing member settles the question.
  sqatest::run_rule_cases({
    {"a static method reads a plain member",
      "class C {\n  y = 2\n  static function f() { return this.x }\n  static function g() { return this.y }\n}\nreturn C\n",
      {"3:31: WARNING: w244 (used-from-static) Access 'this.x' from static member function.",
        "4:31: WARNING: w244 (used-from-static) Access 'this.y' from static member function."}},
    {"a static member of that name", "class C {\n  static function f() { return this.x }\n  static x = 1\n}\nreturn C\n", {}},
    {"a plain method", "class C {\n  function f() { return this.x }\n}\nreturn C\n", {}},
    {"nested classes: the innermost member decides",
      "class C {\n  static function f() {\n    return class {\n      function g() { return this.x }\n      static function k() { return this.z }\n    }\n  }\n}\nreturn C\n",
      {"5:35: WARNING: w244 (used-from-static) Access 'this.z' from static member function."}},
    {"outside any class, and in a table", "local function f() { return this.x }\nreturn [f, { g = function() { return this.y } }]\n", {}},
  });
}

// Records, at each probe(E) of an enum E, whether the constants E.<name> are marked used.
class EnumUseProbe final : public SQCompilation::IValueProbe
{
public:
  // Installs this object as the current probe and keeps the one it replaces. The object's own
  // address is registered, so it must stay in place and alive for the whole analysis.
  EnumUseProbe(std::vector<std::string> constants) : constants(std::move(constants)), previous(SQCompilation::setValueProbe(this)) {}
  // Puts the earlier probe back, so nested recorders have to be destroyed in the reverse order of
  // their creation.
  ~EnumUseProbe() { SQCompilation::setValueProbe(previous); }
  // Must match the function the scripts call and the name given to names_table(), or nothing is
  // recorded.
  const char *probeName() const override { return "probe"; }
  void onProbe(const char *, const SQCompilation::CallExpr *, const SQCompilation::Id *argument,
    const SQCompilation::ValueRef *v, bool, bool muted) override
  {
    // Muted calls are skipped so that a repeated pass does not add the same lines twice. The scope
    // check is needed because the constants are looked up in the scope that declares the enum.
    if (muted || !v || !v->info->declScope)
      return;
    for (const std::string &c : constants)
    {
      // Enum constants are looked up under a dotted key, such as "Color.Red", not as fields of the
      // enum's value.
      const std::string name = std::string(argument->name()) + "." + c;
      const SQCompilation::ValueRef *constant = v->info->declScope->symbols.get(name.c_str());
      // A constant that is not in the scope is recorded as "none", which keeps the null pointer
      // from being read and makes the comparison fail with a readable line.
      lines.push_back(name + (constant ? constant->info->used ? " used" : " unused" : " none"));
    }
  }
  // Filled in the order of the constants given to the constructor, which is the order the test's
  // expected lines follow.
  std::vector<std::string> lines;

private:
  std::vector<std::string> constants;
  SQCompilation::IValueProbe *previous;
};

// Reading Color.Red must mark that one constant and leave Color.Green unused. T.Red and c.Green go
// through a table and a variable, so neither marks the enum's constants.
TEST(AnalyzerRulesMembers, EnumConstantsReadThroughTheirEnum)
{
  struct Case
  {
    const char *what;
    std::string source;
    std::vector<std::string> constants;
    std::vector<std::string> lines;
  };
  // With a dot and one letter the dotted key is 82 characters long, well past 64, so a key cut at
  // that length would lose the constant's name and mix up A and B.
  const std::string longName(80, 'E');
  const std::vector<Case> cases = {
    {"one constant read", "enum Color { Red, Green }\nlocal function f() { return Color.Red }\nprobe(Color)\nreturn f\n",
      {"Red", "Green"}, {"Color.Red used", "Color.Green unused"}},
    {"a table and a variable are not enums",
      "enum Color { Red, Green }\nlocal T = { Red = 1 }\nlocal c = Color\nlocal function f() { return [T.Red, c.Green] }\n"
      "probe(Color)\nreturn f\n",
      {"Red", "Green"}, {"Color.Red unused", "Color.Green unused"}},
    {"a name past 64 characters", "enum " + longName + " { A, B }\nlocal function f() { return " + longName + ".B }\nprobe(" +
                                    longName + ")\nreturn f\n",
      {"A", "B"}, {longName + ".A unused", longName + ".B used"}},
  };
  for (const Case &c : cases)
  {
    // Created inside the loop so that each case starts with no lines and the previous probe is
    // restored before the next one.
    EnumUseProbe recorder(c.constants);
    // The returned warnings are ignored on purpose; the result of interest is what the recorder
    // collected during this call.
    sqatest::analyze(c.source, sqatest::names_table({"probe"}));
    EXPECT_EQ(recorder.lines, c.lines) << c.what;
  }
}

// Exists to give the class a method that can be found by name. Returning 0 tells the VM that there
// is no result.
SQInteger any_function(HSRAVODIZVM) { return 0; }

// Expects the receiving table at the top of the stack and leaves it there. The callback has to
// push exactly one value: key and value then lie above the table, which puts it at -3, and
// sq_newslot pops both.
void new_slot(HSRAVODIZVM v, const char *key, void (*push)(HSRAVODIZVM))
{
  sq_pushstring(v, key, -1);
  push(v);
  sq_newslot(v, -3, SQFalse);
}

// Leaves a new class without a base at the top of the stack, which makes it usable directly as a
// callback for new_slot().
void push_class(HSRAVODIZVM v)
{
  sq_newclass(v, SQFalse);
  sq_pushstring(v, "method", -1);
  sq_newclosure(v, any_function, 0);
  sq_newslot(v, -3, SQFalse);
}

// The bindings: one table `host` holding a number, a table, a table marked as dynamic, a class, an instance of
// it and an array.
void push_host(HSRAVODIZVM v)
{
  // The new table stays on top between the calls, since each new_slot() removes the key and value
  // it pushed.
  sq_newtable(v);
  new_slot(v, "count", [](HSRAVODIZVM v) { sq_pushinteger(v, 1); });
  new_slot(v, "inner", [](HSRAVODIZVM v) {
    sq_newtable(v);
    new_slot(v, "value", [](HSRAVODIZVM v) { sq_pushinteger(v, 2); });
  });
  // The marker key is what counts here: it makes a read of an unlisted field of this table
  // acceptable, as h.dynamic.anything shows below.
  new_slot(v, "dynamic", [](HSRAVODIZVM v) {
    sq_newtable(v);
    new_slot(v, "__dynamic_content__", [](HSRAVODIZVM v) { sq_pushbool(v, SQTrue); });
  });
  new_slot(v, "cls", push_class);
  new_slot(v, "instance", [](HSRAVODIZVM v) {
    push_class(v);
    sq_createinstance(v, -1);
    // Drops the class from under the instance. With both left, -3 in new_slot() would be the key
    // instead of the table.
    sq_remove(v, -2);
  });
  new_slot(v, "list", [](HSRAVODIZVM v) {
    sq_newarray(v, 0);
    sq_pushinteger(v, 5);
    // The value is on top and the array below it at -2; the append pops the value and leaves the
    // array as the single result.
    sq_arrayappend(v, -2);
  });
}

// The outer table holds the names a script can see, so "host" becomes readable in the sources
// without a declaration.
sqatest::BindingsMaker host_bindings()
{
  return [](HSRAVODIZVM v) {
    sq_newtable(v);
    new_slot(v, "host", push_host);
  };
}

// Fields of real host objects are checked during analysis, through locals and chains of accesses.
// The hint that goes with each warning tells where the container came from.
TEST(AnalyzerRulesMembers, FieldsOfHostValues)
{
  const auto host = host_bindings();
  // Where a local holds the host table, the hint points at its declaration (1:0), while for a
  // local holding host.inner it points at the access (1:14). Containers reached within the same
  // expression get the hint at the warning's own position. A read with ?. is quiet because a
  // missing field is allowed there, and h.instance.other shows that a field missing from an
  // instance is not reported.
  sqatest::run_rule_cases({
    {"a missing field of a host table", "local h = host\nreturn h.missing\n",
      {"2:7: WARNING: w312 (missing-field) No field 'missing' in table.",
        "1:0: HINT: h314 (see-other) You can find source of table here."},
      host},
    {"null-safe", "local h = host\nreturn h?.missing\n", {}, host},
    {"fields found, down the chain",
      "local h = host\nreturn [h.count, h.inner.value, h.cls.method, h.list.len(), h.instance.other]\n", {}, host},
    {"a missing field of a found table is placed at its access",
      "local inner = host.inner\nreturn inner.other\n",
      {"2:7: WARNING: w312 (missing-field) No field 'other' in table.",
        "1:14: HINT: h314 (see-other) You can find source of table here."},
      host},
    {"a class and an array", "local h = host\nreturn [h.cls.other, h.list.other]\n",
      {"2:8: WARNING: w312 (missing-field) No field 'other' in class.",
        "2:8: HINT: h314 (see-other) You can find source of class here.",
        "2:21: WARNING: w312 (missing-field) No field 'other' in array.",
        "2:21: HINT: h314 (see-other) You can find source of array here."},
      host},
    {"a table with dynamic content", "local h = host\nreturn h.dynamic.anything\n", {}, host},
    {"a field of a number", "local h = host\nreturn h.count.other\n",
      {"2:7: WARNING: w312 (missing-field) No field 'other' in integer.",
        "2:7: HINT: h314 (see-other) You can find source of integer here."},
      host},
  });
}

// Many reads of host fields, found and missing, leave the VM's stack as it was (the kit checks the top after
// each analysis); a slot left per read would pile up until the stack limit.
TEST(AnalyzerRulesMembers, HostFieldReadsKeepTheStack)
{
  std::string source = "local function f() {\n  local h = host\n";
  // Each round adds one field that is found and one that is missing. The second uses ?. so that it
  // raises no missing-field warning and leaves a single kind of report to count.
  for (int i = 0; i < 20000; ++i)
    source += "  h.count\n  h?.none\n";
  source += "}\nreturn f\n";
  const std::vector<std::string> lines = sqatest::analyze(source, host_bindings());
  for (const std::string &l : lines)
    EXPECT_NE(l.find("result-not-utilized"), std::string::npos) << l;
  // 20000 rounds with two unused reads each give 40000 reports; a smaller number would mean the
  // analysis stopped early.
  EXPECT_EQ(lines.size(), 40000u);
}

// A default table or array is shared between calls, so changing it in one call shows up in the
// next. Assigning a fresh value to the parameter first breaks that link and quiets the rule.
TEST(AnalyzerRulesMembers, MutatingSharedDefaults)
{
  sqatest::run_rule_cases({
    {"a field of a table default written", "function f(opts = {}) { opts.x <- 1 }\nreturn f\n",
      {"1:24: WARNING: w335 (mutating-shared-default) Parameter 'opts' has a mutable default value and is modified."}},
    {"the parameter assigned first", "function f(opts = {}) { opts = clone opts; opts.x <- 1 }\nreturn f\n", {}},
    {"a number default", "function f(n = 0) { n.x <- 1 }\nreturn f\n", {}},
    {"delete, increments, assignments and calls",
      "#allow-delete-operator\n"
      "function f(a = [], t = {}, k = null, c = clone {}) {\n  delete t.x\n  t.n++\n  --t.m\n  a[0] = 1\n  t.s += 2\n"
      "  a.append(1);\n  (c).x <- 1\n  k.x <- 1\n}\nreturn f\n",
      {"3:2: WARNING: w335 (mutating-shared-default) Parameter 't' has a mutable default value and is modified.",
        "4:2: WARNING: w335 (mutating-shared-default) Parameter 't' has a mutable default value and is modified.",
        "5:2: WARNING: w335 (mutating-shared-default) Parameter 't' has a mutable default value and is modified.",
        "6:2: WARNING: w335 (mutating-shared-default) Parameter 'a' has a mutable default value and is modified.",
        "7:2: WARNING: w335 (mutating-shared-default) Parameter 't' has a mutable default value and is modified.",
        "8:2: WARNING: w335 (mutating-shared-default) Parameter 'a' has a mutable default value and is modified.",
        "9:2: WARNING: w335 (mutating-shared-default) Parameter 'c' has a mutable default value and is modified.",
        "10:2: WARNING: w248 (access-potentially-nulled) 'expression' can be null, but is used as a container without "
        "checking."}},
    {"slots of call results", "#allow-delete-operator\n"
      "function f(g, t = {}) { delete g().x; delete t.x().y; g()[0]++ }\nreturn f\n", {}},
  });
}

// The assigned name has to be the lambda's own parameter. In the last row x belongs to the
// enclosing function, which returns it after calling g, so the assignment has an effect.
TEST(AnalyzerRulesMembers, ParameterAssignedInLambda)
{
  // The lambda gets a second warning, w228, because assigning to x does not count as using it.
  sqatest::run_rule_cases({
    {"a lambda's own parameter", "return @(x) x = 1\n",
      {"1:12: WARNING: w321 (param-assign-in-lambda) Assignment to parameter 'x' in lambda has no effect. Return the "
       "expression instead.",
        "1:9: WARNING: w228 (declared-never-used) parameter 'x' was declared but never used."}},
    {"a named function", "function f(x) { x = 1; return x }\nreturn f\n", {}},
    {"a parameter of the enclosing function", "function f(x) { local g = @() x = 1; g(); return x }\nreturn f\n", {}},
  });
}

// Removing or adding elements is harmful if the loop goes on afterwards, so a change followed
// directly by break or return is accepted, while one followed by continue is not.
TEST(AnalyzerRulesMembers, ContainerModifiedInItsLoop)
{
  sqatest::run_rule_cases({
    {"delete inside the loop", "#allow-delete-operator\n"
      "function f(t) { foreach (v in t) { delete t[v] } }\nreturn f\n",
      {"2:35: WARNING: w292 (modified-container) The container was modified within the loop."}},
    {"delete right before break", "#allow-delete-operator\n"
      "function f(t) { foreach (v in t) { if (v) { delete t[v]; break } } }\nreturn f\n", {}},
    {"continue does not leave", "#allow-delete-operator\n"
      "function f(t) { foreach (v in t) { if (v) { delete t[v]; continue } } }\nreturn f\n",
      {"2:44: WARNING: w292 (modified-container) The container was modified within the loop."}},
    {"another container", "#allow-delete-operator\n"
      "function f(t, u) { foreach (v in t) { delete u[v] } }\nreturn f\n", {}},
    {"calls and nested accesses, nested blocks; a receiver in parentheses is another expression",
      "#allow-delete-operator\n"
      "function f(g, t, c) {\n  foreach (k in g()) {\n    if (c) {\n      delete g()[k]\n      break\n    }\n  }\n"
      "  foreach (k, v in t.a.b) {\n    if (c) {\n      if (v) {\n        delete t.a.b[k]\n        return\n      }\n"
      "      delete (t.a.b)[k]\n    }\n  }\n  foreach (k, v in t.a) {\n    foreach (x in v)\n      delete t.a[k + x]\n  }\n}\n"
      "return f\n",
      {"20:6: WARNING: w292 (modified-container) The container was modified within the loop."}},
    {"the call forms", "function f(t) { foreach (v in t) { t.append(v) } }\nreturn f\n",
      {"1:35: WARNING: w292 (modified-container) The container was modified within the loop."}},
  });
}
} // namespace
