// The module "json" as scripts see it, from the case files in scripts/.
#include "json_fixture.h"
#include <nivlo/nivlo_json/direct_json.h>

// Runs scripts against the native module "json" in a fresh module manager. SetUp binds the module
// after the base fixture has made the VM, and run stores a source under a path in memory and
// requires that path, so a script is loaded as a module would be.
class JsonModule : public NivloJsonFixture
{
protected:
  void SetUp() override
  {
    NivloJsonFixture::SetUp();
    useMemory({});
    manager().registerIoStreamLib();
    bindnivlo::bind_json_api(&manager());
  }
  // The script as the entry module.
  std::string run(const std::string &path, const std::string &source)
  {
    memoryAccess.files[path] = source;
    return require(path.c_str());
  }
};

TEST_F(JsonModule, ScriptCases)
{
  run_case_files(NIVLO_JSON_SCRIPT_DIR,
    [this](const std::string &path, const std::string &source) { return run(path, source); });
  takeErrors();
}

TEST_F(JsonModule, RegisteredOnce)
{
  const Sqbind::Object *exports = manager().findNativeModule("json");
  ASSERT_NE(exports, nullptr);
  // The names are sorted because a table has no fixed order of iteration.
  EXPECT_EQ(run("names.nut", "let json = require(\"json\")\nlet n = []\nforeach (k, _ in json) n.append(k)\n"
                             "n.sort()\nreturn n"),
    "[\"object_to_json_string\", \"object_to_zstd_json\", \"parse_json\", \"parse_json_from_zstd_stream\"]");
}
