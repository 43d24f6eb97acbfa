// Error traces as text: frame lines by kind, a line per recorded variable with its value text, the count
// of those left out, credentials hidden, elements of the wrong type skipped; awaited and diagnostic frames;
// the value descriptions of faults.
#include "testlib/proto_builder.h"
#include "testlib/vm_fixture.h"
#include <sqarray.h>
#include <sqclosure.h>
#include <sqgenerator.h>
#include <sqtable.h>
#include <sqtrace.h>
#include <math.h>
#include <string>

namespace
{
// Filled by collect and shared between checks. Since collect appends, a test has to clear it
// before each print it wants to compare.
std::string printed;
void collect(HSRAVODIZVM, const char *format, ...)
{
  // Each call is formatted into this buffer and cut at 4095 characters. Appending the pieces lets
  // a test compare the whole output however many print calls produced it.
  char buf[4096];
  va_list args;
  va_start(args, format);
  vsnprintf(buf, sizeof(buf), format, args);
  va_end(args);
  printed += buf;
}
} // namespace

class VmApiTrace : public VmFixture
{
protected:
  // Runs the renderer into a fresh buffer and returns what it appended. The renderer's own answer,
  // whether it added text, goes out through grew when the caller asks for it. The string is built
  // from pointer and size, so it does not depend on a terminator.
  std::string render(const SQObjectPtr &trace, bool *grew = nullptr)
  {
    sqvector<char> out(ctx);
    const bool g = sq_append_error_trace(v, trace, out);
    if (grew)
      *grew = g;
    return std::string(out.begin(), out.size());
  }
  // Builds a frame or variable table straight from C++. A field that is not listed stays absent,
  // which is how the tests reach the renderer's fallbacks for missing data.
  SQObjectPtr table(std::initializer_list<std::pair<const char *, SQObjectPtr>> slots)
  {
    SQObjectPtr t(SQTable::Create(ss, 0));
    for (const auto &s : slots)
      _table(t)->NewSlot(str(s.first), s.second);
    return t;
  }
  // Stores the items as they are, so a weak reference or an element of the wrong type reaches the
  // renderer unchanged.
  SQObjectPtr array(std::initializer_list<SQObjectPtr> items)
  {
    SQObjectPtr a(SQArray::Create(ss, 0));
    for (const SQObjectPtr &i : items)
      _array(a)->_values.push_back(i);
    return a;
  }
};

TEST_F(VmApiTrace, FrameLinesByKind)
{
  struct Case
  {
    SQObjectPtr frame;
    const char *text;
  } cases[] = {
    {sq_make_diag_frame(v, str("main.nut"), str(""), 5, "launched"), "    launched at main.nut:5 <root>\n"},
    {sq_make_diag_frame(v, str("main.nut"), SQObjectPtr(), 5, "launched"), "    launched at main.nut:5 <root>\n"},
    {sq_make_diag_frame(v, str("main.nut"), str("go"), 6, "launched"), "    launched at main.nut:6 go\n"},
    {sq_make_diag_frame(v, str("t.nut"), str("task"), 2, "taskroot"), "    task root: task (t.nut:2)\n"},
    {table({{"func", str("f")}, {"source", str("a.nut")}, {"line", SQObjectPtr(SQInteger(3))}}), "    at f (a.nut:3)\n"},
    {table({{"func", str("f")}, {"source", str("a.nut")}, {"line", SQObjectPtr(SQInteger(3))}, {"awaited", SQObjectPtr(true)}}),
      "    awaited at f (a.nut:3)\n"},
    {table({{"func", SQObjectPtr(SQInteger(1))}, {"line", str("x")}}), "    at ? (?:0)\n"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(render(array({c.frame})), c.text);
  SQObjectPtr diag = sq_make_diag_frame(v, str("s"), str("f"), 1, "taskroot");
  // The frame holds four used slots, as many as the source, function, line and kind passed in. An
  // additional field would change this count.
  EXPECT_EQ(_table(diag)->CountUsed(), 4);
}

TEST_F(VmApiTrace, VariableLinesAndWhatIsSkipped)
{
  // One string on each side of the display limit: 120 characters are printed whole, while 121 lose
  // the last one and gain three dots.
  const std::string s120(120, 'a'), s121(121, 'b');
  // The type text selects the layout. A table without a count shows 0 keys, and a function without
  // a source shows its name alone. The two credential strings are hidden whatever the case of
  // their names, while tokenCount, an integer, is shown. A record without a usable name or type
  // still gets a line of question marks, but the bare 7 is no table and gets none.
  SQObjectPtr locals = array({
    table({{"name", str("n")}, {"type", str("null")}, {"value", SQObjectPtr()}}),
    table({{"name", str("b")}, {"type", str("bool")}, {"value", SQObjectPtr(true)}}),
    table({{"name", str("i")}, {"type", str("integer")}, {"value", SQObjectPtr(SQInteger(-4))}}),
    table({{"name", str("f")}, {"type", str("float")}, {"value", SQObjectPtr(SQFloat(0.5f))}}),
    table({{"name", str("s")}, {"type", str("string")}, {"value", str(s120.c_str())}}),
    table({{"name", str("l")}, {"type", str("string")}, {"value", str(s121.c_str())}}),
    table({{"name", str("authToken")}, {"type", str("string")}, {"value", str("abc")}, {"captured", SQObjectPtr(true)}}),
    table({{"name", str("userPASSWORD")}, {"type", str("string")}, {"value", str("hunter2")}}),
    table({{"name", str("tokenCount")}, {"type", str("integer")}, {"value", SQObjectPtr(SQInteger(3))}}),
    table({{"name", str("a")}, {"type", str("array")}, {"count", SQObjectPtr(SQInteger(3))}}),
    table({{"name", str("t")}, {"type", str("table")}}),
    table({{"name", str("fn")}, {"type", str("function")}, {"func", str("g")}, {"source", str("g.nut")},
      {"line", SQObjectPtr(SQInteger(9))}}),
    table({{"name", str("nf")}, {"type", str("function")}, {"func", str("print")}}),
    table({{"name", str("gen")}, {"type", str("generator")}, {"gstate", str("suspended")}}),
    table({{"name", str("th")}, {"type", str("thread")}}),
    table({{"type", SQObjectPtr(SQInteger(1))}}),
    SQObjectPtr(SQInteger(7)),
  });
  // localsMore is the number of variables that were not recorded; it becomes the closing line with
  // 4 more.
  SQObjectPtr frame = table({{"func", str("f")}, {"source", str("a.nut")}, {"line", SQObjectPtr(SQInteger(3))},
    {"locals", locals}, {"localsMore", SQObjectPtr(SQInteger(4))}});
  const std::string want = "    at f (a.nut:3)\n"
                           "      n = null\n"
                           "      b = true\n"
                           "      i = -4\n"
                           "      f = 0.5\n"
                           "      s = '" + s120 + "'\n"
                           "      l = '" + s121.substr(0, 120) + "...'\n"
                           "      authToken (captured) = <hidden>\n"
                           "      userPASSWORD = <hidden>\n"
                           "      tokenCount = 3\n"
                           "      a = array(3)\n"
                           "      t = table(0 keys)\n"
                           "      fn = function g (g.nut:9)\n"
                           "      nf = function print\n"
                           "      gen = generator(suspended)\n"
                           "      th = thread\n"
                           "      ? = ?\n"
                           "      ... (4 more)\n";
  // A weak reference to the frame is followed; elements that are not tables are skipped.
  SQObjectPtr weak(_table(frame)->GetWeakRef(ctx, OT_TABLE, 0));
  EXPECT_EQ(render(array({SQObjectPtr(SQInteger(1)), weak, str("x")})), want);
  // Starts as true so that false proves the renderer's answer was stored.
  bool grew = true;
  EXPECT_EQ(render(SQObjectPtr(SQInteger(3)), &grew), "");
  EXPECT_FALSE(grew) << "not an array";
  EXPECT_EQ(render(array({SQObjectPtr(), str("f")}), &grew), "");
  EXPECT_FALSE(grew);
}

TEST_F(VmApiTrace, CapturedFrameRendersLineForLine)
{
  // 20 live locals, slot 1 a 121-byte string and slot 2 a token: 16 listed, then the more-line.
  ProtoBuilder b(ss, "busy", "busy.nut");
  // Slot 0 holds this and slots 1 to 20 hold the locals, so the frame needs at least 21 slots.
  b.stackSize(22).param("this");
  b.local("text", 1, 0, 5).local("sessionToken", 2, 0, 5);
  for (int i = 3; i <= 20; i++)
    b.local(("l" + std::to_string(i)).c_str(), i, 0, 5);
  b.line(12);
  b.op(_OP_DATA_NOP);
  b.line(13);
  b.retNull();
  SQObjectPtr cl(SQClosure::Create(ss, _funcproto(b.build())));
  // Enters a frame without running any code. The test then supplies what a running call would
  // have: the closure, the root mark, the instruction pointer and the slot values.
  ASSERT_TRUE(v->EnterFrame(0, 22, false));
  v->ci->_closure = cl;
  v->ci->_root = SQTrue;
  v->ci->_ip = _closure(cl)->_function->_instructions + 2;
  // The frame was entered at base 0, so these stack indexes are also the local slots declared in
  // the builder.
  v->_stack[1] = str(std::string(121, 'x').c_str());
  v->_stack[2] = str("s3cr3t");
  for (int i = 3; i <= 20; i++)
    v->_stack[uint32_t(i)] = SQObjectPtr(SQInteger(i));
  // Must happen while the frame is entered, because the capture reads its slots. The trace keeps
  // its own values and can be rendered after LeaveFrame.
  SQObjectPtr trace = sq_capture_error_trace(v);
  v->LeaveFrame();
  std::string want = "    at busy (busy.nut:13)\n      text = '" + std::string(120, 'x') + "...'\n" +
                     "      sessionToken = <hidden>\n";
  // The text and the token take two of the 16 listed places, leaving 14 for l3 to l16. The 4 left
  // out are l17 to l20.
  for (int i = 3; i <= 16; i++)
    want += "      l" + std::to_string(i) + " = " + std::to_string(i) + "\n";
  want += "      ... (4 more)\n";
  EXPECT_EQ(render(trace), want);
  // Locals are recorded in slot order, so element 1 is the token. Its value is intact here, which
  // shows that hiding happens when the text is rendered and not when the trace is captured. Code
  // that reads the trace tables directly sees the real string.
  SQObjectPtr locals;
  ASSERT_TRUE(_table(_array(trace)->_values[0])->Get(str("locals"), locals));
  SQObjectPtr value;
  ASSERT_TRUE(_table(_array(locals)->_values[1])->Get(str("value"), value));
  EXPECT_STREQ(_stringval(value), "s3cr3t") << "the trace value keeps the string";

  // The heading belongs to the printed output and not to the rendered text. It is left out when
  // the trace yields no lines, as the empty array shows, and a null print function has to be
  // accepted without a call.
  printed.clear();
  sq_print_error_trace(v, trace, collect);
  EXPECT_EQ(printed, "\nERROR TRACE\n" + want);
  printed.clear();
  sq_print_error_trace(v, array({}), collect);
  EXPECT_EQ(printed, "") << "nothing rendered, nothing printed";
  sq_print_error_trace(v, trace, nullptr);
}

TEST_F(VmApiTrace, AwaitedFramesOfSuspendedGenerators)
{
  // gen(this): local "counter" in slot 1; yields once.
  ProtoBuilder gb(ss, "waiter", "w.nut");
  // Three slots: this, counter and one more for the yield to use. The generator mark makes the
  // call below produce a generator object instead of running the body.
  gb.stackSize(3).param("this").generator();
  gb.local("counter", 1, 0, 4);
  gb.line(3);
  gb.loadInt(1, 8);
  gb.op(_OP_YIELD, 1, 1, 3);
  gb.line(4);
  gb.retNull();
  SQObjectPtr genfn(SQClosure::Create(ss, _funcproto(gb.build())));
  // Pushes the null that serves as this; the call counts it as its single argument and finds it at
  // the top of the stack.
  v->PushNull();
  SQObjectPtr gen;
  ASSERT_TRUE(v->Call(genfn, 1, v->_top - 1, gen, false));
  v->Pop();
  SQObjectPtr out;
  ASSERT_TRUE(_generator(gen)->RunStep(v, out, SQGenerator::RESUME_VALUE, SQObjectPtr()));
  ASSERT_EQ(_generator(gen)->_state, SQGenerator::eSuspended);
  SQObjectPtr trace(SQArray::Create(ss, 0));
  sq_append_awaited_frame_to(v, _array(trace), _generator(gen)->_ci, _generator(gen));
  EXPECT_EQ(render(trace), "    awaited at waiter (w.nut:3)\n      counter = 8\n");
  // The saved call information alone is enough for a frame entry, but the variable slots live in
  // the generator. Passing null therefore adds a second entry without locals.
  sq_append_awaited_frame_to(v, _array(trace), _generator(gen)->_ci, nullptr);
  EXPECT_EQ(_array(trace)->Size(), 2);
  SQObjectPtr locals;
  EXPECT_FALSE(_table(_array(trace)->_values[1])->Get(str("locals"), locals)) << "no slots without the generator";
}

TEST_F(VmApiTrace, FaultValueDescriptions)
{
  // Booleans and numbers show type and value, while a string or a table is reduced to its type in
  // angle brackets, so a string's content does not appear in the description.
  struct Case
  {
    SQObjectPtr value;
    const char *text;
  } cases[] = {{SQObjectPtr(), "null"}, {SQObjectPtr(true), "bool true"}, {SQObjectPtr(false), "bool false"},
    {SQObjectPtr(SQInteger(-5)), "integer -5"}, {SQObjectPtr(SQFloat(1.5f)), "float 1.5"},
    {str("s"), "<string>"}, {SQObjectPtr(SQTable::Create(ss, 0)), "<table>"}};
  for (const Case &c : cases)
  {
    char buf[64];
    EXPECT_EQ(sq_describe_fault_value(c.value, buf, sizeof(buf)), SQInteger(strlen(c.text)));
    EXPECT_STREQ(buf, c.text);
  }
  char small[4];
  // The full text "integer 12345" has 13 characters, and that is the result although the buffer
  // holds only three and the terminator. A result not below the buffer size therefore tells the
  // caller that the text was cut.
  EXPECT_EQ(sq_describe_fault_value(SQObjectPtr(SQInteger(12345)), small, sizeof(small)), 13) << "the formatter's result";
  EXPECT_STREQ(small, "int");
  char buf[16];
  // The call reports failure and still fills the buffer with a message, cut to 15 characters plus
  // the terminator.
  EXPECT_FALSE(GetVarTrace(SQObjectPtr(), SQObjectPtr(), buf, sizeof(buf)));
  EXPECT_STREQ(buf, "vartrace is dis");
}
