// The module "base64": script cases, and the coders beside the base64 and
// basenc commands on random data.
#include <debug/tmv_logCapture.h>
#include <modules_fixture.h>
#include <nivlo/base64/sqBase64.h>
#include <bindNivloEx/sqbindDataBlock.h>
#include <bindNivloEx/sqbindTamroMath.h>
#include <sqstring.h>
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
    const SQObjectPtr r = callExport("base64", fn, {arg});
    EXPECT_EQ(sq_type(r), OT_STRING) << fn;
    return sq_type(r) == OT_STRING ? std::string(_stringval(r), size_t(_string(r)->_len)) : std::string();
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
