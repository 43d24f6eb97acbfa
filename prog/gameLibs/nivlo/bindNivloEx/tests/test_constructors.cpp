// The constructors of every class of the engine bindings on a `this` they cannot take: an instance of another
// class gets the wrong-type error, one constructed already keeps its object, and both go on working.
#include "mods_fixture.h"
#include <bindNivloEx/sqbindDataBlock.h>
#include <bindNivloEx/tamroRegExp.h>
#include <bindNivloEx/tamroUtf8.h>

namespace
{
class BindConstructors : public ModsFixture
{
protected:
  void SetUp() override
  {
    ModsFixture::SetUp();
    bindnivlo::sqbind_bind_datablock(&manager(), false);
    ASSERT_TRUE(bindnivlo::register_utf8(&manager()));
    ASSERT_TRUE(bindnivlo::register_reg_exp(&manager()));
    manager().registerIoStreamLib();
    bindModuleAs("tamro.math", "tmath");
    bindModuleAs("DataBlock", "DataBlock");
    bindModuleAs("utf8", "utf8");
    bindModuleAs("regexp2", "regexp2");
    bindModuleAs("iostream", "iostream");
  }
};

TEST_F(BindConstructors, ThisOfAnotherClassOrConstructedIsRefused)
{
  // Every class of the math module and the three classes of their own modules, each made fresh with its
  // arguments; then each constructor is called on every other instance and on its own instance again.
  const char *script = R"(
let caught = function(f) { try { f() } catch (e) { return e } return "no error" }
let args = {utf8 = ["text"], regexp2 = ["a+"], Point2 = [1, 2], IPoint3 = [1, 2, 3], Color4 = [0.5, 0.5, 0.5, 1]}
let classes = {DataBlock, utf8, regexp2}
foreach (name, value in tmath)
  if (type(value) == "class")
    classes[name] <- value
let made = {}
foreach (name, cls in classes)
  made[name] <- cls.acall([null].extend(args?[name] ?? []))
let shown = made.map(@(inst) inst.tostring())
let b = iostream.blob(4)
let faults = []
foreach (name, cls in classes) {
  let a = args?[name] ?? []
  foreach (other, inst in made.__merge({blob = b, table = {}})) {
    let e = $"{caught(@() cls.constructor.acall([inst].extend(a)))}"
    // A table may already fail the declared type of `this`.
    let want = other == name ? $"{name} instance is constructed already"
      : other == "table" ? "" : $"wrong type ({name} expected, got "
    if (e == "no error" || e.len() < want.len() || e.slice(0, want.len()) != want)
      faults.append($"{name} on {other}: {e}")
  }
}
foreach (name, inst in made)
  if (inst.tostring() != shown[name])
    faults.append($"{name} changed")
b.resize(8)
b[7] = 3
let blk = made.DataBlock
blk.setInt("k", 4)
let names = classes.keys()
names.sort()
return [faults, made.Point2.x, made.utf8.charCount(), made.regexp2.match("aa"), blk.getInt("k", 0), b.len(), b[7], names]
)";
  EXPECT_EQ(runSource(script, "ctors.nut"),
    "[[], 1f, 4, true, 4, 8, 3, [\"CatmullRomSplineBuilder2D\", \"Color3\", \"Color4\", \"DPoint3\", \"DataBlock\", "
    "\"E3DCOLOR\", \"IPoint2\", \"IPoint3\", \"IPoint4\", \"Point2\", \"Point3\", \"Point4\", \"Quat\", \"TMatrix\", "
    "\"regexp2\", \"utf8\"]]");
  takeErrors();
}
} // namespace
