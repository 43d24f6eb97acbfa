// The standard libraries as native modules of the module manager and in the root table of its fixture.
#include <modules_fixture.h>

namespace
{
class SqStdModules : public ModulesFixture
{
};

TEST_F(SqStdModules, RequiredByNameAndInTheRootTable)
{
  SqModules &m = useMemory({{"main.nut", R"(
let math = require("math")
let {blob, casti2f} = require("iostream")
let io = require("io")
let system = require("system")
let {date} = require("datetime")
let b = blob(2)
b.writen(7, 'b')
return [math.max(1, 3), math.PI == ::PI, typeof b, casti2f(0) == 0.0, typeof io.stdout, typeof system.getenv,
  date(0, 'u').year, ::blob(1).len(), ::file == io.file, "stream" in io, "stream" in require("iostream"),
  ::getroottable().rawin("stream")]
)"}});
  m.registerMathLib();
  m.registerIoStreamLib();
  m.registerIoLib();
  m.registerSystemLib();
  m.registerDateTimeLib();
  // The root table got the stream class first, so the modules' tables have none; each table has its own
  // file class, and the registry keeps the last one made.
  EXPECT_EQ(require("main.nut"), "[3, true, \"blob\", true, \"file\", \"function\", 1970, 1, false, false, false, true]");
  EXPECT_EQ(render(SQObjectPtr(manager().getNativeModuleNames().GetObject())),
    "[\"datetime\", \"io\", \"iostream\", \"math\", \"modules\", \"system\", \"types\"]");
}
} // namespace
