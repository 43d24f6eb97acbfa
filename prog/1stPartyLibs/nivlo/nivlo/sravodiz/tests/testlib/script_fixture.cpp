/*
 * Compiles and runs script source in a test's VM and turns the outcome into text that an
 * expectation can state. Source goes through runBound, which compiles it against the shared
 * bindings table and calls the closure; runSource then renders the value or the error, and the
 * case-file runner compares that text with the file's first lines. Printed text gathers in static
 * vectors shared by the process, so a check of prints needs recordPrints first and sees what came
 * since the last clear.
 */
#include "script_fixture.h"
#include <dirent.h>
#include <sqarray.h>
#include <sqbaselib.h>
#include <sqstring.h>
#include <sqtable.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>

std::string render_value(const SQObjectPtr &o)
{
  char buf[64];
  switch (sq_type(o))
  {
    case OT_NULL: return "null";
    case OT_BOOL: return _integer(o) ? "true" : "false";
    case OT_INTEGER: return std::to_string(_integer(o));
    case OT_FLOAT:
    {
      // As "%g" would write it in the "C" locale, whatever locale a test has set.
      const std::to_chars_result r =
        std::to_chars(buf, buf + sizeof(buf) - 1, double(_float(o)), std::chars_format::general, 6);
      // to_chars writes no terminating zero, so the text ends at r.ptr; 1.0 gives "1f" and 0.5
      // gives "0.5f".
      return std::string(buf, r.ptr) + "f";
    }
    case OT_STRING:
    {
      std::string s = "\"";
      for (SQInteger i = 0; i < _string(o)->_len; i++)
      {
        // Unsigned, so that a byte above 127 is not negative in the tests below or in the hex
        // text: byte 0xE9 becomes \xe9, and a newline \x0a.
        const uint8_t c = uint8_t(_stringval(o)[i]);
        if (c == '"' || c == '\\')
          s += '\\', s += char(c);
        else if (c >= 32 && c < 127)
          s += char(c);
        else
        {
          snprintf(buf, sizeof(buf), "\\x%02x", c);
          s += buf;
        }
      }
      return s + "\"";
    }
    case OT_ARRAY:
    {
      std::string s = "[";
      for (SQInteger i = 0; i < _array(o)->Size(); i++)
        s += (i ? ", " : "") + render_value(_array(o)->_values[uint32_t(i)]);
      return s + "]";
    }
    case OT_TABLE:
    {
      std::vector<std::string> slots;
      SQObjectPtr pos, key, val;
      // A null position starts the walk, and each returned position is fed back until a negative
      // one ends it.
      for (SQInteger p; (p = _table(o)->Next(false, pos, key, val)) >= 0; pos = SQObjectPtr(p))
        slots.push_back(render_value(key) + ": " + render_value(val));
      // Hash order must not reach the expectations. The order is that of the rendered text, so key
      // 10 comes before key 2.
      std::sort(slots.begin(), slots.end());
      std::string s = "{";
      for (size_t i = 0; i < slots.size(); i++)
        s += (i ? ", " : "") + slots[i];
      return s + "}";
    }
    default: return std::string("<") + GetTypeName(o) + ">";
  }
}

std::vector<std::string> PrintRecord::printed, PrintRecord::errors;

namespace
{
// The whole text however long (a call stack of thousands of frames comes in one call).
void record(std::vector<std::string> &to, const char *format, va_list args)
{
  // The measuring pass uses up args, so the writing pass needs its own copy.
  va_list again;
  va_copy(again, args);
  const int n = vsnprintf(nullptr, 0, format, args);
  // A negative n (a format error) still records an empty string, so one call stays one element.
  std::string text(n > 0 ? size_t(n) : 0, '\0');
  if (n > 0)
    vsnprintf(text.data(), text.size() + 1, format, again);
  va_end(again);
  to.push_back(std::move(text));
}

void record_print(HSRAVODIZVM, const char *format, ...)
{
  va_list args;
  va_start(args, format);
  record(PrintRecord::printed, format, args);
  va_end(args);
}

void record_error(HSRAVODIZVM, const char *format, ...)
{
  va_list args;
  va_start(args, format);
  record(PrintRecord::errors, format, args);
  va_end(args);
}

std::string joined(const std::vector<std::string> &calls)
{
  std::string s;
  for (const std::string &c : calls)
    s += c;
  return s;
}

std::string escaped(const std::string &s)
{
  std::string r;
  // A backslash is left as it is, so a printed backslash followed by n reads the same as a
  // newline.
  for (char c : s)
    r += c == '\n' ? std::string("\\n") : std::string(1, c);
  return r;
}

// A string error is taken raw by its length, without the quotes and escapes render_value would
// add; other error values are rendered.
std::string error_text(HSRAVODIZVM v)
{
  const SQObjectPtr &e = v->_lasterror;
  return sq_type(e) == OT_STRING ? std::string(_stringval(e), size_t(_string(e)->_len)) : render_value(e);
}
} // namespace

void PrintRecord::install(HSRAVODIZVM v)
{
  clear();
  sq_setprintfunc(v, record_print, record_error);
}

void PrintRecord::clear()
{
  printed.clear();
  errors.clear();
}

std::string PrintRecord::printedText() { return joined(printed); }
std::string PrintRecord::errorText() { return joined(errors); }

void run_case_files(const std::string &dir,
  const std::function<std::string(const std::string &path, const std::string &source)> &run)
{
  DIR *d = opendir(dir.c_str());
  // A fatal assertion returns from this function, so readdir below never gets a null directory.
  ASSERT_NE(d, nullptr) << dir;
  std::vector<std::string> names;
  while (dirent *e = readdir(d))
  {
    const std::string n = e->d_name;
    // The size test keeps compare in range and skips a file named just ".nut".
    if (n.size() > 4 && n.compare(n.size() - 4, 4, ".nut") == 0)
      names.push_back(n);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  // A wrong or empty directory would otherwise pass without having checked anything.
  EXPECT_FALSE(names.empty()) << "no case files in " << dir;
  for (const std::string &n : names)
  {
    const std::string path = dir + "/" + n;
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    const std::string src = s.str();
    std::istringstream lines(src);
    std::string first, second;
    std::getline(lines, first);
    // In a file of one line this leaves second empty, and the print check is skipped.
    std::getline(lines, second);
    // Each case is checked against its own prints, not those of the case before.
    PrintRecord::printed.clear();
    const std::string got = run(path, src);
    // The prefix has 11 characters, so "// result: 3" expects the outcome "3".
    if (first.rfind("// result: ", 0) == 0)
    {
      EXPECT_EQ(got, first.substr(11)) << n;
    }
    else if (first.rfind("// error: ", 0) == 0)
    {
      EXPECT_EQ(got, "error: " + first.substr(10)) << n;
    }
    else
      ADD_FAILURE() << n << ": the first line gives no expectation";
    if (second.rfind("// prints: ", 0) == 0)
    {
      EXPECT_EQ(escaped(PrintRecord::printedText()), second.substr(11)) << n;
    }
  }
}

void ScriptFixture::TearDown()
{
  // The table must be released before the base class closes the VM and compares the block counts,
  // or its blocks would still be counted.
  bindingsTable.Null();
  VmFixture::TearDown();
}

void ScriptFixture::recordPrints() { PrintRecord::install(v); }

const SQObjectPtr &ScriptFixture::bindings()
{
  // The member is null until the first call; later calls give the same table, so what a test has
  // added stays.
  if (sq_type(bindingsTable) != OT_TABLE)
  {
    sq_newtable(v);
    sq_registerbaselib(v);
    // The member takes its reference before the pop drops the one on the stack.
    bindingsTable = v->Top();
    v->Pop();
  }
  return bindingsTable;
}

SQObjectPtr ScriptFixture::script(const char *src)
{
  const SQInteger top = sq_gettop(v);
  SQObjectPtr res;
  if (sq_compile(v, src, SQInteger(strlen(src)), "base.nut", SQTrue, nullptr) != SQ_OK)
  {
    ADD_FAILURE() << "does not compile: " << src << ": " << error_text(v);
    return res;
  }
  MethodResult r = call_value(v, v->Top(), {}, v->_roottable);
  EXPECT_TRUE(r.ok) << r.error;
  // Drops the closure, which stayed on the stack during the call.
  sq_settop(v, top);
  return r.value;
}

bool ScriptFixture::runBound(const std::string &src, const char *name, SQObjectPtr &result, std::string &error)
{
  const SQObjectPtr b = bindings();
  const SQInteger top = sq_gettop(v);
  if (SQ_FAILED(sq_compile(v, src.data(), SQInteger(src.size()), name, SQFalse, &b)))
  {
    error = error_text(v);
    return false;
  }
  // This reference keeps the closure alive once the stack is cut back, so the call starts from the
  // caller's stack height.
  const SQObjectPtr fn = v->Top();
  sq_settop(v, top);
  const MethodResult r = call_value(v, fn, {}, v->_roottable);
  result = r.value;
  error = r.error;
  return r.ok;
}

std::string ScriptFixture::runSource(const std::string &src, const char *name)
{
  SQObjectPtr result;
  std::string error;
  return runBound(src, name, result, error) ? render_value(result) : "error: " + error;
}

SQObjectPtr ScriptFixture::evalSource(const std::string &src, const char *name)
{
  SQObjectPtr result;
  std::string error;
  if (!runBound(src, name, result, error))
    ADD_FAILURE() << "fails: " << src << ": " << error;
  return result;
}

void ScriptFixture::runCaseFiles(const std::string &dir)
{
  run_case_files(dir, [this](const std::string &path, const std::string &source) {
    // The script is named by its file name alone: "cases/a.nut" runs as "a.nut".
    return runSource(source, path.substr(path.rfind('/') + 1).c_str());
  });
}
