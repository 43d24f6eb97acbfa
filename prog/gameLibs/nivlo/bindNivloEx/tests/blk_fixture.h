// The DataBlock module's fixture: the math fixture with "DataBlock" registered (file operations allowed)
// and its class among the names the scripts are compiled against. The BLK parser's switches and include
// root are process-wide: they are put back after each test. Warning and error lines are captured.
#pragma once
#include "math_fixture.h"
#include <bindNivloEx/sqbindDataBlock.h>
#include <debug/tmv_logCapture.h>
#include <ioSys/tmv_dataBlock.h>
#include <array>
#include <limits>
#include <memory>

struct BlkCase
{
  std::string src;
  std::string expect;
};

class BlkFixture : public MathFixture
{
protected:
  void SetUp() override
  {
    MathFixture::SetUp();
    saved = {DataBlock::parseIncludesAsParams, DataBlock::parseOverridesNotApply, DataBlock::parseOverridesIgnored,
      DataBlock::parseCommentsAsParams};
    bindnivlo::sqbind_bind_datablock(&manager(), fileOperations());
    const Sqbind::Object *cls = manager().findNativeModule("DataBlock");
    ASSERT_NE(cls, nullptr);
    ASSERT_EQ(sq_type(cls->GetObject()), OT_CLASS);
    Sqbind::Table names(v);
    names.BindValue("DataBlock", -1, *cls);
    names.Func("nan", []() { return std::numeric_limits<float>::quiet_NaN(); });
    addBindings(names.GetObject());
    log = std::make_unique<LogCapture>();
  }
  void TearDown() override
  {
    log.reset();
    DataBlock::parseIncludesAsParams = saved[0];
    DataBlock::parseOverridesNotApply = saved[1];
    DataBlock::parseOverridesIgnored = saved[2];
    DataBlock::parseCommentsAsParams = saved[3];
    DataBlock::setIncludeResolver(nullptr);
    MathFixture::TearDown();
  }
  virtual bool fileOperations() const { return true; }

  // As the math fixture's, with `strs(array)` at hand in statements: the array with its instances shown by
  // their text forms.
  std::string eval(const std::string &src)
  {
    if (src.find("return ") == std::string::npos)
      return MathFixture::eval(src);
    return MathFixture::eval("let strs = @(a) a.map(@(x) type(x) == \"instance\" ? x.tostring() : x)\n" + src);
  }
  void runCases(const std::vector<BlkCase> &cases)
  {
    for (const BlkCase &c : cases)
      EXPECT_EQ(eval(c.src), c.expect) << c.src;
  }

  // The captured lines of that level that contain part.
  int logged(int level, const std::string &part)
  {
    int n = 0;
    for (const LogCapture::Line &l : log->lines())
      n += l.level == level && l.text.find(part) != std::string::npos;
    return n;
  }

  std::unique_ptr<LogCapture> log;
  std::array<bool, 4> saved{};
};
