// The class protocol with the engine's math classes: values of "tamro.math" through writeobject and
// readobject with the module's table as the available classes.
#include <bindNivloEx/sqbindTamroMath.h>
#include <modules_fixture.h>
#include <sqtable.h>

namespace
{
class SqStdSerializerMath : public ModulesFixture
{
protected:
  void SetUp() override
  {
    ModulesFixture::SetUp();
    useMemory({});
    bindnivlo::sqbind_bind_tamro_math(&manager());
    manager().registerIoStreamLib();
    for (const char *name : {"tamro.math", "iostream"})
    {
      const Sqbind::Object *exports = manager().findNativeModule(name);
      ASSERT_NE(exports, nullptr) << name;
      _table(bindings())->NewSlot(str(name[0] == 't' ? "M" : "IO"), SQObjectPtr(exports->GetObject()));
    }
  }
};

TEST_F(SqStdSerializerMath, MathValuesThroughTheStateProtocol)
{
  // DPoint3 keeps its doubles bit for bit: its state is their 32-bit halves.
  EXPECT_EQ(runSource("let p = M.DPoint3(0.1, 1e30, -3.5); let b = IO.blob(); b.writeobject([p, p], M); b.seek(0); "
                      "let r = b.readobject(M); let s = p.__getstate(), t = r[1].__getstate(); "
                      "return [r[0] instanceof M.DPoint3, r[0] != r[1], s.len(), "
                      "s.reduce(@(acc, x, i) acc && x == t[i], true)]",
              "m.nut"),
    "[true, true, 6, true]");
  EXPECT_EQ(runSource("let b = IO.blob(); b.writeobject({a = M.Point2(1, 2.5), c = M.E3DCOLOR(255, 0, 0), q = M.Quat(1, 2, 3, 4)}, M); "
                      "b.seek(0); let r = b.readobject(M); return [r.a.x, r.a.y, r.c.r, r.q.w]",
              "m.nut"),
    "[1f, 2.5f, 255, 4f]");
  EXPECT_EQ(runSource("let b = IO.blob(); b.writeobject(M.Point3(1, 2, 3))", "m.nut"),
    "error: Unsupported class for serialization");
  takeErrors();
}
} // namespace
