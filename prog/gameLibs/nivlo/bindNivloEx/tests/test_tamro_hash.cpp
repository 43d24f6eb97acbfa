// "hash", "tamro.iso8601" and "platform": digests against known values (Python's hashlib and zlib's crc32)
// of empty strings, strings with zero bytes and files (real and in a mounted image); CRC-32 start values
// and continuation; the identifier layout; ISO-8601 both ways; the platform facts.
#include "mods_fixture.h"
#include <bindNivloEx/tamroHash.h>
#include <filesystem>
#include <fstream>

// Registers the three modules for each test and binds them as "hash", "iso" and "platform", the
// names the snippets use. Most tests are tables of a snippet and its rendered result, while the
// file and identifier tests call eval directly because their expected text depends on the folder
// or on the clock.
class TamroHash : public ModsFixture
{
protected:
  void SetUp() override
  {
    // The base class goes first, because the registrations below need its manager; binding in turn
    // needs the registered modules.
    ModsFixture::SetUp();
    ASSERT_TRUE(bindnivlo::register_hash(&manager()));
    ASSERT_TRUE(bindnivlo::register_iso8601_time(&manager()));
    ASSERT_TRUE(bindnivlo::register_platform_module(&manager()));
    bindModuleAs("hash", "hash");
    bindModuleAs("tamro.iso8601", "iso");
    bindModuleAs("platform", "platform");
  }
};

TEST_F(TamroHash, StringDigests)
{
  // The doubled backslash leaves the escape to the script compiler, so the zero byte arises in the
  // script string and not in this literal. A digest that stopped at that byte would be the one of
  // "a" alone.
  runCases({
    {"hash.md5(\"\")", "\"d41d8cd98f00b204e9800998ecf8427e\""},
    {"hash.sha1(\"\")", "\"da39a3ee5e6b4b0d3255bfef95601890afd80709\""},
    {"hash.sha256(\"\")", "\"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\""},
    {"hash.sha3_256(\"\")", "\"a7ffc6f8bf1ed76651c14756a061d662f580ff4de43b49fa82d80a4b80f8434a\""},
    {"hash.md5(\"a\\x00b\")", "\"70350f6027bce3713f6b76473084309b\""},
    {"hash.sha1(\"a\\x00b\")", "\"4a3dec2d1f8245280855c42db0ee4239f917fdb8\""},
    {"hash.sha256(\"a\\x00b\")", "\"59b271ae1bbcb1d31d41929817f4b16fb439eb4f31520b5ad1d5ce98920a7138\""},
    {"hash.sha3_256(\"a\\x00b\")", "\"b476fd9cc202c304856e5b838839a737fbaaa96a2f44808f8c28c8cff135db22\""},
    {"hash.sha256(\"abc\")", "\"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\""},
    {"hash.md5(5)", "error: parameter 1 of 'md5' has an invalid type 'integer' ; expected: 'string'"},
  });
}

TEST_F(TamroHash, Crc32)
{
  // The text and integer forms agree: 0x352441c2 is 891568578. A start value of -1 gives the same
  // result as none, and only the low 32 bits count, so 0x100000000 acts like 0.
  runCases({
    {"hash.crc32(\"abc\")", "\"352441c2\""},
    {"hash.crc32_int(\"abc\")", "891568578"},
    {"hash.crc32(\"\")", "\"00000000\""},
    {"hash.crc32(\"a\\x00b\")", "\"15e87871\""},
    {"hash.crc32(\"abc\", 0)", "\"359a672f\""},
    {"hash.crc32(\"abc\", -1)", "\"352441c2\""},
    {"hash.crc32(\"abc\", 0x100000000)", "\"359a672f\""},
    // The complement of a first result continues the checksum over a second piece.
    {"hash.crc32(\"def\", ~hash.crc32_int(\"abc\"))", "\"4b8e39ef\""},
    {"hash.crc32(\"abcdef\")", "\"4b8e39ef\""},
  });
}

TEST_F(TamroHash, FileDigestsOfRealAndMountedFiles)
{
  // The length is given because of the zero byte: 10 characters up to the line break, the zero and
  // the 4 of "tail" make 15.
  const std::string body("file body\n\0tail", 15);
  const char *sha256 = "169f3c549ba7d14a9f65e6d361c02c759cb9aef00fc4ffc507cfb80248999483";
  const char *sha3 = "1fd7e498f1dd57b34a410c8f1765387672164cb30f357b0f091d5351e39a565f";
  // The expected digests are the same for both rounds, since it must not matter whether the bytes
  // come from disk or from an image.
  for (sqmtest::Source source : {sqmtest::Source::Folder, sqmtest::Source::Vromfs})
  {
    use(source, {{"data.bin", body}, {"empty.bin", ""}});
    // Adds the current root to failure messages, which shows the round that failed.
    SCOPED_TRACE(root());
    const std::string file = "\"" + root() + "data.bin\"";
    EXPECT_EQ(eval("hash.file_sha256(" + file + ")"), std::string("\"") + sha256 + "\"");
    EXPECT_EQ(eval("hash.file_sha3_256(" + file + ")"), std::string("\"") + sha3 + "\"");
    const std::string empty = root() + "empty.bin";
    // An empty file is a read error here, unlike the empty string, which has a digest.
    EXPECT_EQ(eval("hash.file_sha256(\"" + empty + "\")"), "error: Failed to read file '" + empty + "'");
    EXPECT_EQ(eval("hash.file_sha3_256(\"" + empty + "\")"), "error: Failed to read file '" + empty + "'");
    const std::string missing = root() + "missing.bin";
    EXPECT_EQ(eval("hash.file_sha256(\"" + missing + "\")"), "error: Failed to open file '" + missing + "'");
  }
}

TEST_F(TamroHash, GuidLayout)
{
  // The result is rendered with quotes around it; substr(1, 36) takes the 32 hex digits and 4
  // hyphens between them.
  const std::string a = eval("hash.create_guid()").substr(1, 36), b = eval("hash.create_guid()").substr(1, 36);
  for (const std::string &g : {a, b})
  {
    ASSERT_EQ(g.size(), 36u) << g;
    // The hyphens split the digits into groups of 8, 4, 4, 4 and 12, and the letters must be lower
    // case.
    for (size_t i = 0; i < g.size(); i++)
      if (i == 8 || i == 13 || i == 18 || i == 23)
        EXPECT_EQ(g[i], '-') << g;
      else
        EXPECT_TRUE(isdigit((unsigned char)g[i]) || (g[i] >= 'a' && g[i] <= 'f')) << g;
    // The first digit of the third group is the version, here 7, the layout that begins with a
    // time.
    EXPECT_EQ(g[14], '7') << g;
    EXPECT_TRUE(strchr("89ab", g[19])) << g; // the variant bits 10
  }
  EXPECT_NE(a, b);
  // The first 48 bits are the time in milliseconds: two calls a moment apart share the leading digits.
  EXPECT_EQ(a.substr(0, 8), b.substr(0, 8));
}

TEST_F(TamroHash, Iso8601BothWays)
{
  // A parsed value of 0 ms counts as a failure, so the epoch itself gives null. With .999 the
  // parser yields 999 ms, which passes and becomes 0 in whole seconds. An offset is subtracted:
  // 14:30:45+02:00 is 12:30:45 UTC. Formatting leaves out a zero fraction and turns -5 into the
  // epoch.
  runCases({
    {"iso.parse_msec(\"2024-03-01T12:30:45.250Z\")", "1709296245250"},
    {"iso.parse_unix_time(\"2024-03-01T12:30:45.250Z\")", "1709296245"},
    {"iso.parse_msec(\"2024-03-01T14:30:45+02:00\")", "1709296245000"},
    {"iso.parse_msec(\"1970-01-01T00:00:00Z\")", "null"},
    {"iso.parse_unix_time(\"1970-01-01T00:00:00Z\")", "null"},
    {"iso.parse_msec(\"not a date\")", "null"},
    // The engine's parser takes no time before the epoch.
    {"iso.parse_msec(\"1969-12-31T23:59:59Z\")", "null"},
    {"iso.parse_unix_time(\"1969-12-31T23:59:59.500Z\")", "null"},
    {"iso.parse_unix_time(\"1970-01-01T00:00:00.999Z\")", "0"},
    {"iso.format_msec(0)", "\"1970-01-01T00:00:00Z\""},
    {"iso.format_unix_time(-5)", "\"1970-01-01T00:00:00Z\""},
    {"iso.format_msec(1500)", "\"1970-01-01T00:00:01.500Z\""},
    {"iso.format_unix_time(1709296245)", "\"2024-03-01T12:30:45Z\""},
    {"iso.format_msec(iso.parse_msec(\"2024-03-01T14:30:45.125+02:00\"))", "\"2024-03-01T12:30:45.125Z\""},
    {"iso.format_unix_time(iso.parse_unix_time(\"2000-02-29T23:59:59Z\"))", "\"2000-02-29T23:59:59Z\""},
  });
}

TEST_F(TamroHash, PlatformFacts)
{
  // The platform and architecture strings hold for a Linux x86_64 run. The numbers in the last
  // case pin the constants, so inserting a model in the middle of the list would show up here. The
  // revision lookup takes integers only: "2" is an error, although 2 is accepted.
  runCases({
    {"platform.get_locale_lang()", "\"en\""},
    {"platform.get_locale_country()", "\"__\""},
    {"platform.get_platform_string_id()", "\"linux64\""},
    {"platform.get_host_platform()", "\"linux\""},
    {"platform.get_host_arch()", "\"x86_64\""},
    {"platform.get_console_model()", "0"},
    {"platform.get_console_model() == platform.UNKNOWN", "true"},
    {"platform.get_console_model_revision(3)", "\"\""},
    {"platform.get_console_model_revision(2)", "\"PRO\""},
    {"platform.get_console_model_revision(platform.PS5_PRO)", "\"PRO\""},
    {"platform.get_console_model_revision(\"2\")", "error: Wrong argument type, expected 'integer', got 'string'"},
    {"platform.get_default_lang()", "\"English\""},
    {"platform.is_gdk_used()", "false"},
    {"[platform.PS4, platform.XBOXONE_X, platform.XBOX_ANACONDA, platform.NINTENDO_SWITCH]", "[1, 5, 7, 10]"},
  });
}
