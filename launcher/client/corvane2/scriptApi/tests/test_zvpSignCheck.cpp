// checkZvpSign of "launcher.zvdownload" on manifest files signed by openssl with the tests' key.
#include <launcherSystem.h>
#include <modules_fixture.h>
#include <signFixture.h>
#include <zvdownloadModule.h>
#include <zvpSignCheck.h>

namespace
{
// Writes one signed and one unsigned manifest into a fresh temporary folder for each test and
// loads the public key that matches the signature.
struct ZvpSignCheck : ModulesFixture
{
  void SetUp() override
  {
    ModulesFixture::SetUp();
    // mkdtemp replaces the X characters in place, so the template has to be a writable array and
    // not a string literal.
    char tmpl[] = "/tmp/zvpsigncheckXXXXXX";
    dir = mkdtemp(tmpl);
    const std::string content = "d4:infod4:name4:gamee7:version5:1.0.3e";
    keys.dir = dir;
    const std::string sig = keys.opensslSign(content, ZIPSIGN_TEST_PRIVATE_KEY);
    // The signature covers the content without its sign entry, and the entry is then put between
    // info and version, where the sorted keys of a bencoded dictionary need it. A signature of 256
    // bytes would be stored as "4:sign256:" and the bytes. The check can only succeed on the text
    // with that entry taken out again.
    keys.write(dir + "/game.zvp", "d4:infod4:name4:gamee4:sign" + std::to_string(sig.size()) + ":" + sig +
                                    "7:version5:1.0.3e");
    keys.write(dir + "/other.zvp", content);
    key = keys.read(ZIPSIGN_TEST_PUBLIC_KEY);
  }
  void TearDown() override
  {
    ZvFs::removeTree(ZvPath(dir), false);
    ModulesFixture::TearDown();
  }
  struct Keys : SignFixture
  {
    // SignFixture is itself a test class; the empty body lets it be created as a plain member for
    // its signing and file helpers.
    void TestBody() override {}
  } keys;
  std::string dir, key;
};
} // namespace

TEST_F(ZvpSignCheck, GameManifests)
{
  const zv::bytes before = [&] {
    zv::bytes b;
    ZvFs::loadFile(ZvPath(dir + "/game.zvp"), b);
    return b;
  }();
  // Only the first row may pass. "other" has no sign entry and "missing" has no file; the
  // remaining rows spoil the key, the folder or the name one at a time, so each refusal has a
  // single cause.
  struct
  {
    const char *folder, *name;
    std::string key;
    bool ok;
  } cases[] = {
    {dir.c_str(), "game", key, true},
    {dir.c_str(), "other", key, false},
    {dir.c_str(), "missing", key, false},
    {dir.c_str(), "game", "", false},
    {dir.c_str(), "game", "not a key", false},
    {"", "game", key, false},
    {dir.c_str(), "", key, false},
    {dir.c_str(), "../game", key, false},
  };
  for (const auto &c : cases)
    EXPECT_EQ(check_zvp_sign(c.folder, c.name, c.key.c_str()), c.ok) << c.name << " " << c.key.size();
  zv::bytes after;
  ZvFs::loadFile(ZvPath(dir + "/game.zvp"), after);
  EXPECT_EQ(after, before); // the file stays as it was
  // The module's row.
  SqModules &m = useMemory({{"main", "let z = require(\"launcher.zvdownload\")\nlet key = getroottable().key\n"
                                     "return [z.checkZvpSign(getroottable().dir, \"game\", key), "
                                     "z.checkZvpSign(getroottable().dir, \"other\", key)]"}});
  // Must come before require("main"), since the script asks for launcher.zvdownload as soon as it
  // runs.
  register_launcher_zvdownload_module(&m);
  Sqbind::RootTable root(m.getVM());
  root.BindValue("key", -1, key.c_str());
  root.BindValue("dir", -1, dir.c_str());
  EXPECT_EQ(require("main"), "[true, false]");
}
