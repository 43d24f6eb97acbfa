// Memory tracing's size walk: the cost of every kind of value, values counted once, cycles through each
// container kind, the table and text forms, the limited walk and deep graphs.
#include <gtest/gtest.h>
#include <nivlo/sqmemtraceSize.h>
#include <script_fixture.h>
#include <sqarray.h>
#include <sqclosure.h>
#include <sqfuncproto.h>
#include <sqtable.h>
#include <squserdata.h>
#include <string>

using sqmemtrace::ObjectSizeHistogram;

// Measures values made by small scripts. The expected sizes are written out as sums of the walk's
// cost constants, so a changed constant or a changed array growth shows up here as a different
// total.
class SqMemTrace : public ScriptFixture
{
protected:
  // With limit 0 the whole graph is walked. Every measurement also checks that the walk leaves the
  // VM stack at the height it found.
  ObjectSizeHistogram measure(const SQObjectPtr &o, uint64_t limit = 0)
  {
    ObjectSizeHistogram h;
    const SQInteger top = sq_gettop(v);
    sqmemtrace::measure_object(v, o, h, limit);
    EXPECT_EQ(sq_gettop(v), top);
    return h;
  }
  ObjectSizeHistogram measure(const char *src, uint64_t limit = 0) { return measure(evalSource(src), limit); }

  // Flattens the counts into one comparable string such as "array:1 integer:3". The expected
  // strings list the names alphabetically, the order in which typeCount yields them.
  static std::string counts(const ObjectSizeHistogram &h)
  {
    std::string s;
    for (const auto &[name, n] : h.typeCount)
      s += (s.empty() ? "" : " ") + name + ":" + std::to_string(n);
    return s;
  }
  // The number of visits, repeated ones included, as a measure of how far a walk got.
  static uint64_t visited(const ObjectSizeHistogram &h)
  {
    uint64_t n = 0;
    for (const auto &[name, count] : h.typeCount)
      n += count;
    return n;
  }
};

// The top value pays 16 for itself plus the cost of its kind. A member pays no 16 of its own, as
// its container already paid for the slot: {a = 1} is 16 + 96 + 80 for the table and 66 for the
// key, 258 in all, and the integer adds nothing.
TEST_F(SqMemTrace, CostOfEveryKindOfValue)
{
  struct Case
  {
    const char *src;
    uint64_t size;
    const char *counts;
  } cases[] = {
    {"return 5", 16, "integer:1"},
    {"return 2.5", 16, "float:1"},
    {"return false", 16, "bool:1"},
    {"return null", 16, "null:1"},
    {"return \"abcd\"", 16 + 65 + 4, "string:1"},
    // 72 + 16 per allocated slot; members add nothing for their slot.
    {"return [1, 2, 3]", 16 + 72 + 16 * 3, "array:1 integer:3"},
    {"let a = [1]\na.append(2.5)\nreturn a", 16 + 72 + 16 * 2, "array:1 float:1 integer:1"},
    // 96 + 40 per allocated node; each key, then its value.
    {"return {a = 1}", 16 + 96 + 40 * 2 + 65 + 1, "integer:1 string:1 table:1"},
    // A function's cost includes its prototype's arrays; a native function is charged once per address.
    {"return type", 16 + 136, "nativeclosure:1"},
    {"return [type, type]", 16 + 72 + 16 * 2 + 136, "array:1 nativeclosure:2"},
    {"function gen() { yield 1 }\nreturn gen()", 16 + 200, "generator:1"},
    {"return newthread(@() null)", 16 + 400, "thread:1"},
  };
  for (const Case &c : cases)
  {
    const ObjectSizeHistogram h = measure(c.src);
    EXPECT_EQ(h.totalSize, c.size) << c.src;
    EXPECT_EQ(counts(h), c.counts) << c.src;
  }

  // User data: 80 and its size; user pointers and weak references: 16 wherever they are, as "unknown".
  sq_newuserdata(v, 24);
  // The size is read from the object instead of assuming the 24 that was asked for.
  EXPECT_EQ(measure(v->Top()).totalSize, 16u + 80 + uint64_t(_userdata(v->Top())->_size));
  v->Pop();
  EXPECT_EQ(measure(SQObjectPtr(SQUserPointer(this))).totalSize, 16u);
  // Held in a local so that the table stays alive while only a weak reference to it is measured.
  const SQObjectPtr table = evalSource("return {}");
  v->Push(table);
  sq_weakref(v, -1);
  const ObjectSizeHistogram weak = measure(v->Top());
  EXPECT_EQ(weak.totalSize, 16u);
  EXPECT_EQ(counts(weak), "unknown:1");
  // The type count calls it "unknown", but the kind bits recorded for each cost still tell a weak
  // reference apart.
  EXPECT_EQ(weak.sizeKinds.at(16), 1u << unsigned(sqmemtrace::ValueKind::WeakRef));
  // Drops the weak reference and the table below it.
  v->Pop(2);
}

TEST_F(SqMemTrace, ClosuresInstancesAndPrototypes)
{
  const SQObjectPtr f = evalSource("return function(x) { return x + \"lit\" }");
  const SQFunctionProto *p = _closure(f)->_function;
  // The expected cost is computed from the prototype's own counts, so a change in the generated
  // instructions does not break the test. For line infos, adding 11 and clearing three bits rounds
  // the entries plus 4 bytes up to 8: three compressed entries are 6 + 4 = 10 bytes, charged as
  // 16.
  const uint64_t arrays = 8 * p->_ninstructions + 16 * p->_nliterals + 16 * p->_nfunctions + 20 * p->_nparameters +
                          40 * p->_noutervalues + 32 * p->_nlocalvarinfos + 16 * p->_nstaticmemos +
                          4 * p->_ndefaultparams +
                          ((p->_nlineinfos * (p->_lineinfos->isCompressed() ? 2 : 8) + 11) & ~uint64_t(7));
  // Measuring the closure does not add the literal "lit"; measuring the prototype directly,
  // further down, does, as 65 + 3.
  EXPECT_EQ(measure(f).totalSize, 16 + 312 + arrays);

  // Two closures of one function: the prototype once.
  const ObjectSizeHistogram two = measure("let mk = @() @(a) a\nreturn [mk(), mk()]");
  EXPECT_EQ(two.typeCount.at("closure"), 2u);
  // sizeHistogram is keyed by cost, so its size is the number of different costs charged.
  EXPECT_EQ(two.sizeHistogram.size(), 2u) << "the array and one closure are charged";

  // The prototype itself: 224 and its arrays, then its literals and nested functions.
  const ObjectSizeHistogram proto = measure(SQObjectPtr(_closure(f)->_function));
  EXPECT_EQ(proto.totalSize, 16 + 224 + arrays + 65 + 3);
  // The string count is taken from the result itself, so this checks that there is one prototype
  // and that nothing but strings was visited besides it.
  EXPECT_EQ(counts(proto), "funcproto:1 string:" + std::to_string(proto.typeCount.at("string")));

  // Two instances of one class are both charged: 112, 16 per default value after the first, the user data.
  const ObjectSizeHistogram inst = measure("class C { x = 1\n y = 2\n z = 3 }\nreturn [C(), C()]");
  EXPECT_EQ(inst.typeCount.at("instance"), 2u);
  // Three default values make 112 + 32 = 144 bytes for each instance, 288 for both.
  EXPECT_EQ(inst.typeSize.at("instance"), 2u * (112 + 16 * 2));
}

// Two keys and two equal values make four visits but three distinct strings: 66 for each key and
// 70 once for "hello". The length histogram follows the visits, so length 5 appears twice.
TEST_F(SqMemTrace, StringsAreChargedOnceAndCountedAtEveryVisit)
{
  const ObjectSizeHistogram h = measure("return {a = \"hello\", b = \"hello\"}");
  EXPECT_EQ(h.totalStrings, 4u);
  EXPECT_EQ(h.uniqueStrings, 3u);
  EXPECT_EQ(h.typeSize.at("string"), 66u + 66 + 70);
  EXPECT_EQ(h.stringLengths, (std::map<uint64_t, uint64_t>{{1, 2}, {5, 2}}));
}

TEST_F(SqMemTrace, CyclesThroughEachContainerKind)
{
  // An array, a table, a class and an instance that each contain themselves, then a cycle that
  // runs through an array and a table together.
  for (const char *src : {"let a = [1]\na.append(a)\nreturn a", "let t = {}\nt.self <- t\nreturn t",
         "class C {}\nC.me <- C\nreturn C", "class C { self = null }\nlet c = C()\nc.self = c\nreturn c",
         "let a = []\nlet t = {a}\na.append(t)\nreturn [a, a]"})
  {
    const SQObjectPtr value = evalSource(src);
    const ObjectSizeHistogram h = measure(value);
    EXPECT_TRUE(h.recursionDetected) << src;
    // rfind with position 0 can match only at the start, so this tests that the report begins with
    // the warning.
    EXPECT_EQ(sqmemtrace::format_object_size(h).rfind("WARNING: Recursion detected\nSize = ", 0), 0u) << src;
    // Break the cycle so that the VM frees the value.
    const SQObjectPtr breaker = evalSource("return function(v) { if (type(v) == \"array\") v.clear()\n"
                                           "else if (type(v) == \"class\") v.rawdelete(\"me\")\n"
                                           "else if (type(v) == \"table\") v.rawdelete(\"self\")\n"
                                           "else v.self = null }");
    call_value(v, breaker, {value});
  }
  // Met again outside a cycle: counted, not charged.
  const ObjectSizeHistogram shared = measure("let a = [1]\nreturn [a, a]");
  // Recursion means meeting a value again inside itself; two references side by side are not a
  // cycle.
  EXPECT_FALSE(shared.recursionDetected);
  // The outer array and two visits of the inner one. The lengths are recorded only at the first
  // visit, so length 1 appears once.
  EXPECT_EQ(shared.typeCount.at("array"), 3u);
  EXPECT_EQ(shared.arrayLengths, (std::map<uint64_t, uint64_t>{{1, 1}, {2, 1}}));
}

TEST_F(SqMemTrace, TableFormAndTextReport)
{
  const SQObjectPtr value = evalSource("return [\"ab\", 7, \"ab\", {k = 1}]");
  // The array holds 4 slots (152 bytes as the top value), the table 2 nodes (176 bytes).
  ASSERT_EQ(_array(value)->_values.capacity(), 4u);
  ASSERT_EQ(_table(_array(value)->_values[3])->NodeCount(), 2);
  const ObjectSizeHistogram h = measure(value);
  // 461 is 152 for the array, 176 for the table, 67 for "ab" and 66 for "k". The second "ab" is
  // counted but not charged, and integers cost nothing here, so they are absent from the type
  // sizes.
  const char *expected = "Size = 461\n"
                         "Size histogram:\n"
                         "  66 bytes = 1 items (string)\n"
                         "  67 bytes = 1 items (string)\n"
                         "  152 bytes = 1 items (array)\n"
                         "  176 bytes = 1 items (table)\n"
                         "\n"
                         "Type count histogram:\n"
                         "  array = 1 items\n"
                         "  integer = 2 items\n"
                         "  string = 3 items\n"
                         "  table = 1 items\n"
                         "\n"
                         "Type size histogram:\n"
                         "  array = 152 bytes\n"
                         "  string = 133 bytes\n"
                         "  table = 176 bytes\n"
                         "\n"
                         "Table allocated nodes histogram:\n"
                         "  2 nodes = 1 items\n"
                         "\n"
                         "Table used nodes histogram:\n"
                         "  1 nodes = 1 items\n"
                         "\n"
                         "String lengths histogram:\n"
                         "  1 chars = 1 items\n"
                         "  2 chars = 2 items\n"
                         "\n"
                         "Array lengths histogram:\n"
                         "  4 len = 1 items\n"
                         "\n"
                         "Total strings = 3\n"
                         "Unique strings = 2\n";
  EXPECT_EQ(sqmemtrace::format_object_size(h), expected);

  // A cost charged to two kinds lists both, in the bits' order.
  const ObjectSizeHistogram both = measure("return [\"a\", 1, \"b\", {}]");
  EXPECT_NE(sqmemtrace::format_object_size(both).find("  66 bytes = 2 items (string)\n"), std::string::npos);
  // Filled in by hand to put two kinds under one cost without having to find a script that does
  // so.
  ObjectSizeHistogram mixed;
  mixed.sizeHistogram[16] = 2;
  mixed.sizeKinds[16] = (1u << unsigned(sqmemtrace::ValueKind::Integer)) | (1u << unsigned(sqmemtrace::ValueKind::WeakRef));
  EXPECT_NE(sqmemtrace::format_object_size(mixed).find("  16 bytes = 2 items (integer, weakref)\n"), std::string::npos);

  // The natives read the value at stack index 2.
  v->Push(SQObjectPtr());
  v->Push(value);
  ASSERT_EQ(sqmemtrace::get_nivlo_object_size(v), 1);
  // The rendered keys are ordered as text, so 152 and 176 come before 66 and 67.
  EXPECT_EQ(render(v->Top()),
    "{\"array_lengths_histogram\": {4: 1}, \"size\": 461, \"size_histogram\": {152: 1, 176: 1, 66: 1, 67: 1}, "
    "\"string_lengths_histogram\": {1: 1, 2: 2}, \"table_nodes_histogram\": {2: 1}, "
    "\"type_count_histogram\": {\"array\": 1, \"integer\": 2, \"string\": 3, \"table\": 1}, "
    "\"type_size_histogram\": {\"array\": 152, \"string\": 133, \"table\": 176}}");
  // Remove the result so that the stack is again what the next native expects.
  v->Pop();
  ASSERT_EQ(sqmemtrace::get_nivlo_object_size_as_string(v), 1);
  EXPECT_EQ(std::string(_stringval(v->Top())), expected);
  // Removes the string result, the value and the placeholder.
  v->Pop(3);
}

TEST_F(SqMemTrace, LimitedWalkStopsEarly)
{
  const SQObjectPtr big = evalSource("let a = []\nfor (local i = 0; i < 1000; i++) a.append({n = i, s = $\"s{i}\"})\n"
                                     "return a");
  // The full walk makes 5001 visits: the array, then 1000 tables with two keys and two values
  // each.
  const ObjectSizeHistogram full = measure(big);
  const ObjectSizeHistogram limited = measure(big, 1000);
  // The walk stops after going over the limit, so the total it reports is larger than the limit.
  // The top array alone costs at least 16 + 72 + 16000 bytes.
  EXPECT_GT(limited.totalSize, 1000u);
  EXPECT_LT(visited(limited), visited(full) / 10);

  // Outcomes around each boundary. The native answers whether the size is strictly larger than the
  // limit, so the exact total gives false and one byte less gives true.
  struct Case
  {
    SQInteger limit;
    const char *outcome;
  } cases[] = {
    {0, "error: size limit must be positive, got 0"},
    {-1, "error: size limit must be positive, got -1"},
    {1, "true"},                                        // below the first value's cost
    // Reached exactly by the first value: the walk goes on, since the members make the graph larger.
    {SQInteger(16 + 72 + 16 * _array(big)->_values.capacity()), "true"},
    {SQInteger(full.totalSize) - 1, "true"},
    {SQInteger(full.totalSize), "false"},               // equal is not larger
    {SQInteger(full.totalSize) * 2, "false"},
  };
  for (const Case &c : cases)
  {
    const SQInteger top = sq_gettop(v);
    v->Push(SQObjectPtr());
    v->Push(big);
    // The limit goes on top of the value, at the index after it.
    sq_pushinteger(v, c.limit);
    std::string outcome;
    // A negative result means that an error was raised; its text is then fetched onto the stack so
    // that errors and answers can be compared in the same way.
    if (sqmemtrace::is_nivlo_object_larger_than(v) < 0)
    {
      sq_getlasterror(v);
      outcome = "error: " + std::string(_stringval(v->Top()));
    }
    else
      outcome = render(v->Top());
    EXPECT_EQ(outcome, c.outcome) << c.limit;
    // Restores the height whichever branch ran, so the next case finds its arguments at the same
    // indices.
    sq_settop(v, top);
  }
}

// A walk that called itself once per level would need a million nested native calls here and
// exhaust the stack.
TEST_F(SqMemTrace, DeepChainMeasuresWithoutDeepRecursion)
{
  const SQObjectPtr chain = evalSource("local a = []\nfor (local i = 0; i < 1000000; i++) a = [a]\nreturn a");
  const ObjectSizeHistogram h = measure(chain);
  // The innermost empty array and one more for each of the million loop passes.
  EXPECT_EQ(h.typeCount.at("array"), 1000001u);
  // Depth alone must not be taken for a cycle.
  EXPECT_FALSE(h.recursionDetected);
  EXPECT_EQ(h.arrayLengths, (std::map<uint64_t, uint64_t>{{0, 1}, {1, 1000000}}));
}
