// The module "base64": script cases, and the coders beside the base64 and
// basenc commands on random data.
#include <debug/tmv_logCapture.h>
#include <modules_fixture.h>
#include <nivlo/base64/sqBase64.h>
#include <bindNivloEx/sqbindDataBlock.h>
#include <bindNivloEx/sqbindTamroMath.h>
#include <random>

class Base64Module : public ModulesFixture
{
protected:
  void SetUp() override
  {
    ModulesFixture::SetUp();
    useMemory({});
    manager().registerIoStreamLib();
    bindnivlo::sqbind_bind_tamro_math(&manager());
    bindnivlo::sqbind_bind_datablock(&manager(), false);
    bindnivlo::bind_base64_utils(&manager());
  }
  std::string run(const std::string &path, const std::string &source)
  {
    memoryAccess.files[path] = source;
    return require(path.c_str());
  }
  // The function's result for a string argument, as a string of the bytes.
  std::string call(const char *fn, const std::string &arg)
  {
    const Sqbind::Object &exports = *manager().findNativeModule("base64");
    std::string out;
    const SQInteger top = sq_gettop(v);
    sq_pushobj(v, exports.GetObject());
    sq_pushstring(v, fn, -1);
    EXPECT_TRUE(SQ_SUCCEEDED(sq_get(v, -2)));
    sq_pushobj(v, exports.GetObject());
    sq_pushstring(v, arg.data(), SQInteger(arg.size()));
    EXPECT_TRUE(SQ_SUCCEEDED(sq_call(v, 2, SQTrue, SQTrue)));
    const char *s = nullptr;
    SQInteger len = 0;
    if (SQ_SUCCEEDED(sq_getstringandsize(v, -1, &s, &len)))
      out.assign(s, size_t(len));
    sq_settop(v, top);
    return out;
  }
};

TEST_F(Base64Module, ScriptCases)
{
  run_case_files(BASE64_SCRIPT_DIR,
    [this](const std::string &path, const std::string &source) { return run(path, source); });
}

TEST_F(Base64Module, AgreesWithTheCommandsOnRandomText)
{
  std::mt19937 rng(68);
  for (size_t len : {1u, 2u, 3u, 4u, 5u, 57u, 58u, 59u, 1000u, 4097u})
  {
    std::string text(len, ' ');
    for (char &c : text)
      c = char(1 + rng() % 255); // no zero bytes: the string functions stop there
    const std::string standard = sqmtest::run_command("base64 -w0 {}", text);
    const std::string url = sqmtest::run_command("basenc --base64url -w0 {}", text);
    EXPECT_EQ(call("encodeString", text), standard) << len;
    std::string unpadded = url;
    while (!unpadded.empty() && unpadded.back() == '=')
      unpadded.pop_back();
    EXPECT_EQ(call("encodeUrlString", text), unpadded) << len;
    EXPECT_EQ(call("decodeString", standard), text) << len;
    EXPECT_EQ(call("decodeUrlString", url), text) << len;
    EXPECT_EQ(call("decodeUrlString", unpadded), text) << len;
    EXPECT_EQ(call("decodeUrlString", standard), text) << len;
    // Wrapped at 76 columns, as the command writes by default.
    EXPECT_EQ(call("decodeString", sqmtest::run_command("base64 {}", text)), text) << len;
  }
}
