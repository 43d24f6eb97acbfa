// Values out of manifests written by the test, in a folder and in a mounted
// vromfs image, through the lookup functions and the script module.
#include <ioSys/tmv_bencode.h>
#include <modules_fixture.h>
#include <nivlo/zvpfile_parse/zvpfile_parse.h>

namespace
{
// Bencode writes a string as its byte count, a colon and the bytes, so "info" becomes "4:info".
std::string bstr(const std::string &s) { return std::to_string(s.size()) + ":" + s; }

// Has to stay above MANIFEST, which reads it while it is being initialised: such constants are set
// up in order of definition within a file.
const std::string LONG_KEY(600, 'k');

// info.name, info.size, a list, a key given twice, a key of 600 characters beside its first 511.
const std::string MANIFEST = "d" + bstr("info") + "d" + bstr("name") + bstr("hello") + bstr("size") + "i42e" +
                             bstr("big") + "i-9223372036854775808e" + "e" + bstr("list") + "l" + bstr("a") + "d" +
                             bstr("x") + "i1e" + "ee" + bstr("dup") + "i1e" + bstr("dup") + "i2e" +
                             bstr(LONG_KEY.substr(0, 511)) + bstr("short") + bstr(LONG_KEY) + bstr("long") + "e";

// One path tried with both typed getters. Two nulls mean that the path leads nowhere or to a
// dictionary or list, which neither getter returns.
struct PathCase
{
  std::string path;
  const char *str; // getStr's value, or null
  const char *integer; // getInt's value as text, or null
};
} // namespace

class ZvpFileParse : public ModulesFixture
{
protected:
  // Returns void because ASSERT_TRUE needs that; a failed registration leaves only this function,
  // and the calling test goes on.
  void useFiles(sqmtest::Source src)
  {
    // Besides the good manifest there is valid bencode whose root is a list, text that is not
    // bencode, and an empty file.
    use(src, {{"pkg/game.zvp", MANIFEST}, {"pkg/list.zvp", "l" + bstr("a") + "e"}, {"pkg/text.zvp", "not bencode"},
               {"pkg/empty.zvp", ""},
               {"probe.nut", "let z = require(\"zvpfile_parse\")\nreturn [z.getStr(\"pkg/game.zvp\", \"info/name\"), "
                             "z.getStr(\"pkg/game.zvp\", \"nope\"), z.getInt(\"pkg/game.zvp\", \"info/size\"), "
                             "z.getInt(\"pkg/missing.zvp\", \"a\")]"}});
    ASSERT_TRUE(bindnivlo::register_zvpfile_module(&manager()));
  }
  // Strings are rendered in quotes and failures start with "error: ", so a null result, a string
  // and a raised error cannot be mistaken for one another.
  std::string script(const std::string &file, const std::string &path, const char *fn)
  {
    std::string err;
    const SQObjectPtr r = callExport("zvpfile_parse", fn, {file, path}, &err);
    return err.empty() ? render(r) : "error: " + err;
  }
};

TEST_F(ZvpFileParse, PathsInFoldersAndImages)
{
  const PathCase cases[] = {
    {"info/name", "hello", nullptr},
    {"/info/name/", "hello", nullptr},
    {"info//name", "hello", nullptr},
    {"info/size", nullptr, "42"},
    {"info/big", nullptr, "-9223372036854775808"},
    {"", nullptr, nullptr},
    {"/", nullptr, nullptr},
    {"info", nullptr, nullptr},
    {"info/missing", nullptr, nullptr},
    {"info/name/deeper", nullptr, nullptr},
    {"list/0", nullptr, nullptr},
    {"list/x", nullptr, nullptr},
    {"Info/name", nullptr, nullptr},
    {"dup", nullptr, "1"},
    // The whole key is looked up, not its first 511 characters.
    {LONG_KEY, "long", nullptr},
    {LONG_KEY.substr(0, 511), "short", nullptr},
  };
  for (sqmtest::Source src : {sqmtest::Source::Folder, sqmtest::Source::Vromfs})
  {
    useFiles(src);
    be_node *tree = zvp_load("pkg/game.zvp");
    ASSERT_NE(tree, nullptr);
    // An empty path has no segments to follow, so the root itself comes back; the typed getters
    // still give null for it because the root is a dictionary.
    EXPECT_EQ(zvp_get(tree, ""), tree);
    for (const PathCase &c : cases)
    {
      const char *s = zvp_get_str(tree, c.path.c_str());
      const int64_t *i = zvp_get_int(tree, c.path.c_str());
      // Null pointers are turned into the text "null" first, since a std::string must not be built
      // from one and a mismatch then prints readably.
      EXPECT_EQ(s ? std::string(s) : "null", c.str ? c.str : "null") << c.path;
      EXPECT_EQ(i ? std::to_string(*i) : "null", c.integer ? c.integer : "null") << c.path;
    }
    // Freed only after the loop, as s and i point into the tree.
    zvp_free(tree);
    EXPECT_EQ(require("probe.nut"), "[\"hello\", null, 42, null]") << "null is a result scripts may get";
    EXPECT_EQ(script("pkg/game.zvp", "/info/name", "getStr"), "\"hello\"");
    EXPECT_EQ(script("pkg/game.zvp", "info/size", "getInt"), "42");
    // Asking for the wrong type gives null, neither a conversion to "42" nor an error.
    EXPECT_EQ(script("pkg/game.zvp", "info/size", "getStr"), "null");
    EXPECT_EQ(script("pkg/game.zvp", "info/name", "getInt"), "null");
  }
}

TEST_F(ZvpFileParse, FilesThatAreNoManifests)
{
  useFiles(sqmtest::Source::Folder);
  // The last entry is the folder itself rather than a file.
  for (const char *file : {"pkg/list.zvp", "pkg/text.zvp", "pkg/empty.zvp", "pkg/missing.zvp", "pkg"})
  {
    // The result is not checked, because a list root may well load; the lookups and zvp_free have
    // to cope with a null tree as well as with a root of the wrong type.
    be_node *tree = zvp_load(file);
    EXPECT_EQ(zvp_get(tree, "a"), nullptr) << file;
    EXPECT_EQ(zvp_get_str(tree, ""), nullptr) << file;
    zvp_free(tree);
    EXPECT_EQ(script(file, "a", "getStr"), "null") << file;
    EXPECT_EQ(script(file, "a", "getInt"), "null") << file;
  }
  std::string err;
  callExport("zvpfile_parse", "getStr", {"pkg/game.zvp"}, &err);
  EXPECT_NE(err, "") << "a missing argument is refused";
}
