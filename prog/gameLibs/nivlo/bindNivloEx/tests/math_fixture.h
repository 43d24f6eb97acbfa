// The math module's fixture: a module manager with "tamro.math" registered, whose exports are also names
// the test scripts are compiled against, with PI, sin and cos. Cases are tables of (script, outcome): the
// script is an expression, or statements ending in a return; the outcome is the value rendered (instances by
// their text form, floats with a trailing f), or "error: " and the exact message.
#pragma once
#include "bind_fixture.h"
#include <bindNivloEx/sqbindTamroMath.h>
#include <math.h>
#include <sqarray.h>
#include <string>
#include <vector>

struct MathCase
{
  std::string src;
  const char *expect;
};

class MathFixture : public BindFixture
{
protected:
  void SetUp() override
  {
    BindFixture::SetUp();
    useMemory({});
    bindnivlo::sqbind_bind_tamro_math(&manager());
    bindModuleNames("tamro.math");
    // The scripts' own helpers.
    Sqbind::Table helpers(v);
    helpers.Func("sin", [](float a) { return sinf(a); }).Func("cos", [](float a) { return cosf(a); });
    helpers.BindValue("PI", -1, 3.1415927f);
    addBindings(helpers.GetObject());
  }

  // The outcome of src; an instance result is shown by its text form.
  std::string eval(const std::string &src)
  {
    const std::string body = src.find("return ") != std::string::npos ? src : "return " + src;
    const std::string text = "let __show = @(r) type(r) == \"instance\" ? r.tostring() : r\n"
                             "let __r = (function() {\n" +
                             body + "\n})()\nreturn __show(__r)";
    const std::string r = runSource(text, "case.nut");
    takeErrors();
    return r;
  }

  void runCases(const std::vector<MathCase> &cases)
  {
    for (const MathCase &c : cases)
      EXPECT_EQ(eval(c.src), c.expect) << c.src;
  }

  // The floats an expression returns as an array (for comparisons with a tolerance).
  std::vector<double> floats(const std::string &src)
  {
    const std::string body = src.find("return ") != std::string::npos ? src : "return " + src;
    const SQObjectPtr r = evalSource("return (function() {\n" + body + "\n})()");
    std::vector<double> out;
    if (sq_type(r) != OT_ARRAY)
    {
      ADD_FAILURE() << src << " gives no array";
      return out;
    }
    for (SQInteger i = 0; i < _array(r)->Size(); i++)
    {
      const SQObjectPtr &e = _array(r)->_values[uint32_t(i)];
      out.push_back(sq_type(e) == OT_FLOAT ? double(_float(e)) : double(_integer(e)));
    }
    return out;
  }
};
