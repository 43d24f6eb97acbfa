/*
 * Runs test scripts in a VM bound to the async runtime and keeps what they do as text to compare.
 * The native callbacks find the fixture through the static `current`, so only one fixture can be
 * active at a time. SetUp sets `current` before it installs the print function, and TearDown
 * clears it only after the base class is done, so output printed during teardown still has a place
 * to go.
 */
#include "async_fixture.h"
#include <sqapi.h>
#include <stdarg.h>

VmAsyncFixture *VmAsyncFixture::current = nullptr;

namespace
{
// Longer output is cut at 4095 characters for each call.
void print_error(HSRAVODIZVM, const char *format, ...)
{
  char buf[4096];
  va_list args;
  va_start(args, format);
  vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  if (VmAsyncFixture::current)
    VmAsyncFixture::current->printedText() += buf;
}

// Slot 1 is `this`; the script's argument is in slot 2.
SQInteger note(HSRAVODIZVM v)
{
  VmAsyncFixture::current->notesOf().push_back(VmBaseFixture::render(stack_get(v, 2)));
  return 0;
}

// A missing trace argument is recorded as null.
SQInteger record_error(HSRAVODIZVM v)
{
  const SQObjectPtr &e = stack_get(v, 2);
  VmAsyncFixture::current->handledOf().push_back(
    {VmBaseFixture::render(e), sq_gettop(v) >= 3 ? stack_get(v, 3) : SQObjectPtr()});
  return 0;
}
} // namespace

void VmAsyncFixture::SetUp()
{
  VmBaseFixture::SetUp();
  current = this;
  sq_setprintfunc(v, &print_error, &print_error);
  ASSERT_EQ(sqasync::bind(v), SQ_OK);
  // This table stays on the stack for both sqasync_register and the slot for `note`, and is popped
  // at the end.
  sq_pushroottable(v);
  ASSERT_EQ(sqasync_register(v), SQ_OK);
  sq_pushstring(v, "note", -1);
  sq_newclosure(v, &note, 0);
  sq_newslot(v, -3, SQFalse);
  sq_pop(v, 1);
}

void VmAsyncFixture::TearDown()
{
  // The recorded traces refer to objects of the VM, so they have to go before the base class tears
  // it down.
  handled.clear();
  VmBaseFixture::TearDown();
  current = nullptr;
}

SQObjectPtr VmAsyncFixture::run(const char *src)
{
  const SQInteger top = sq_gettop(v);
  SQObjectPtr res;
  if (SQ_FAILED(sq_compile(v, src, SQInteger(strlen(src)), "test.nut", SQTrue, &v->_roottable)))
  {
    ADD_FAILURE() << "does not compile: " << src << ": " << lastErrorText();
    sq_settop(v, top);
    return res;
  }
  sq_pushroottable(v);
  // The last argument keeps the error handler out of it: `handled` gets only what the runtime
  // reports, not a failing test script.
  if (SQ_FAILED(sq_call(v, 1, SQTrue, SQFalse)))
    ADD_FAILURE() << "fails: " << src << ": " << lastErrorText();
  else
    res = stack_get(v, -1);
  sq_settop(v, top);
  return res;
}

std::string VmAsyncFixture::runError(const char *src)
{
  const SQInteger top = sq_gettop(v);
  std::string error = "<no error>";
  if (SQ_FAILED(sq_compile(v, src, SQInteger(strlen(src)), "test.nut", SQTrue, &v->_roottable)))
    error = "<compile> " + lastErrorText();
  else
  {
    sq_pushroottable(v);
    if (SQ_FAILED(sq_call(v, 1, SQTrue, SQFalse)))
      error = lastErrorText();
  }
  sq_settop(v, top);
  return error;
}

std::string VmAsyncFixture::lastErrorText()
{
  // A string comes back bare, while render() would put quotes around it.
  return sq_type(v->_lasterror) == OT_STRING ? std::string(_stringval(v->_lasterror)) : render(v->_lasterror);
}

SQObjectPtr VmAsyncFixture::global(const char *name)
{
  SQObjectPtr out;
  _table(v->_roottable)->Get(str(name), out);
  return out;
}

void VmAsyncFixture::recordErrorHandler()
{
  sq_newclosure(v, &record_error, 0);
  // At least three arguments: `this`, the error and the trace.
  sq_setparamscheck(v, -3, nullptr);
  sq_seterrorhandler(v);
}

std::string VmAsyncFixture::takeNotes()
{
  std::string s;
  // Notes are rendered values, so note("a") and note(1) give `"a" 1`.
  for (const std::string &n : notes)
    s += (s.empty() ? "" : " ") + n;
  notes.clear();
  return s;
}

std::string VmAsyncFixture::takePrinted()
{
  std::string s = std::move(printed);
  printed.clear();
  return s;
}

std::string VmAsyncFixture::state(const SQObjectPtr &f)
{
  sqasync::FutureImpl *i = impl(f);
  if (!i)
    return "<not a Future>";
  // Indexed by the state, so the order must follow the values of the enum.
  static const char *const names[] = {"pending", "fulfilled", "faulted"};
  return names[i->state];
}
