// The base library's test fixture: values made in a few letters, results rendered as text (so case
// tables can state them), method calls through the API, and script functions compiled from source.
#pragma once
#include "testlib/method_call.h"
#include "testlib/vm_fixture.h"
#include <sqarray.h>
#include <sqbaselib.h>
#include <sqclosure.h>
#include <sqstring.h>
#include <sqtable.h>
#include <algorithm>
#include <charconv>
#include <string>
#include <vector>

struct MethodCase
{
  SQObjectPtr receiver;
  const char *method;
  std::vector<SQObjectPtr> args;
  std::string expect; // rendered result, or "!" and the exact error
};

class VmBaseFixture : public VmFixture
{
protected:
  SQObjectPtr S(const char *s, SQInteger len = -1) { return str(s, len); }
  SQObjectPtr S(const std::string &s) { return str(s.data(), SQInteger(s.size())); }
  static SQObjectPtr I(SQInteger i) { return SQObjectPtr(i); }
  static SQObjectPtr F(SQFloat f) { return SQObjectPtr(f); }
  static SQObjectPtr B(bool b) { return SQObjectPtr(b); }
  static SQObjectPtr N() { return SQObjectPtr(); }
  SQObjectPtr A(std::initializer_list<SQObjectPtr> items)
  {
    SQObjectPtr a(SQArray::Create(ss, 0));
    for (const SQObjectPtr &i : items)
      _array(a)->_values.push_back(i);
    return a;
  }
  SQObjectPtr T(std::initializer_list<std::pair<SQObjectPtr, SQObjectPtr>> slots)
  {
    SQObjectPtr t(SQTable::Create(ss, 0));
    for (const auto &[k, val] : slots)
      _table(t)->NewSlot(k, val);
    return t;
  }
  static SQObjectPtr frozen(SQObjectPtr o)
  {
    o._flags |= SQOBJ_FLAG_IMMUTABLE;
    return o;
  }
  SQObjectPtr native(SQFUNCTION f, SQInteger nparamscheck = 0, const char *name = "cb")
  {
    SQObjectPtr nc(SQNativeClosure::Create(ss, f, 0));
    _nativeclosure(nc)->_nparamscheck = nparamscheck;
    _nativeclosure(nc)->_name = str(name);
    return nc;
  }
  // The value the script returns (a function for sources like "return @(a) a + 1").
  SQObjectPtr script(const char *src)
  {
    const SQInteger top = sq_gettop(v);
    SQObjectPtr res;
    if (sq_compile(v, src, SQInteger(strlen(src)), "base.nut", SQTrue, nullptr) != SQ_OK)
    {
      ADD_FAILURE() << "does not compile: " << src << ": "
                    << (sq_type(v->_lasterror) == OT_STRING ? _stringval(v->_lasterror) : "?");
      return res;
    }
    MethodResult r = call_value(v, v->Top(), {}, v->_roottable);
    EXPECT_TRUE(r.ok) << r.error;
    sq_settop(v, top);
    return r.value;
  }

  MethodResult call(const SQObjectPtr &receiver, const char *method, std::initializer_list<SQObjectPtr> args = {})
  {
    return call_method(v, receiver, method, args);
  }
  // The result rendered, or "!" and the error.
  std::string outcome(const MethodResult &r) { return r.ok ? render(r.value) : "!" + r.error; }
  std::string run(const SQObjectPtr &receiver, const char *method, std::initializer_list<SQObjectPtr> args = {})
  {
    return outcome(call(receiver, method, args));
  }

  // Runs a table of cases; each failure names its row.
  void runCases(const std::vector<MethodCase> &cases)
  {
    for (size_t row = 0; row < cases.size(); row++)
    {
      const MethodCase &c = cases[row];
      const std::string got = outcome(call_method(v, c.receiver, c.method, c.args.data(), c.args.size()));
      EXPECT_EQ(got, c.expect) << "row " << row << ": " << render(c.receiver) << "." << c.method;
    }
  }

public:
  // Text form of a value: integers as digits, floats with a trailing f, strings quoted with C escapes
  // (other bytes as \xNN), arrays in brackets, tables in braces sorted by rendered key.
  static std::string render(const SQObjectPtr &o)
  {
    char buf[64];
    switch (sq_type(o))
    {
      case OT_NULL: return "null";
      case OT_BOOL: return _integer(o) ? "true" : "false";
      case OT_INTEGER: return std::to_string(_integer(o));
      case OT_FLOAT:
      {
        // "%g" in the "C" locale, so that a test may run in any locale.
        const std::to_chars_result r =
          std::to_chars(buf, buf + sizeof(buf), double(_float(o)), std::chars_format::general, 6);
        return std::string(buf, r.ptr) + "f";
      }
      case OT_STRING:
      {
        std::string s = "\"";
        for (SQInteger i = 0; i < _string(o)->_len; i++)
        {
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
          s += (i ? ", " : "") + render(_array(o)->_values[uint32_t(i)]);
        return s + "]";
      }
      case OT_TABLE:
      {
        std::vector<std::string> slots;
        SQObjectPtr pos, key, val;
        for (SQInteger p; (p = _table(o)->Next(false, pos, key, val)) >= 0; pos = SQObjectPtr(p))
          slots.push_back(render(key) + ": " + render(val));
        std::sort(slots.begin(), slots.end());
        std::string s = "{";
        for (size_t i = 0; i < slots.size(); i++)
          s += (i ? ", " : "") + slots[i];
        return s + "}";
      }
      default: return std::string("<") + GetTypeName(o) + ">";
    }
  }
};
