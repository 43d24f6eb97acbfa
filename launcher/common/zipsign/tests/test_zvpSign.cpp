#include "signFixture.h"
#include <zvpSign.h>
#include <algorithm>

namespace
{
std::string b(const std::string &s) { return std::to_string(s.size()) + ":" + s; }

struct ZvpSign : SignFixture
{
  void SetUp() override
  {
    SignFixture::SetUp();
    key = read(ZIPSIGN_TEST_PUBLIC_KEY);
  }
  // The manifest of the top-level (key, bencoded value) entries in key order.
  static std::string content(std::vector<std::pair<std::string, std::string>> entries)
  {
    std::sort(entries.begin(), entries.end());
    std::string out = "d";
    for (const auto &e : entries)
      out += b(e.first) + e.second;
    return out + "e";
  }
  // The same manifest signed by openssl over its bytes, the entry "sign" put at its sorted top-level place.
  std::string signedManifest(std::vector<std::pair<std::string, std::string>> entries)
  {
    const std::string sig = opensslSign(content(entries), ZIPSIGN_TEST_PRIVATE_KEY);
    entries.push_back({"sign", b(sig)});
    return content(entries);
  }
  bool check(std::string &data)
  {
    zv::bytes buf(data.begin(), data.end());
    const bool ok = zvpsign_check_mem(buf, key.c_str());
    data.assign(buf.begin(), buf.end());
    return ok;
  }
  std::string key;
};

const std::vector<std::pair<std::string, std::string>> MANIFEST = {
  {"announce", b("http://tracker/announce")},
  {"creation date", "i1700000000e"},
  {"info", "d5:filesld6:lengthi12e4:pathl3:bin8:game.exeeed6:lengthi-1e4:pathl4:sign7:key.pemeee4:name4:game"
           "12:piece lengthi16384e4:sign4:datae"},
  {"tags", "d3:binl4:sign3:hd1e4:signli1ei2eee"},
  {"version", b("1.0.3")},
};
} // namespace

// Manifests signed over their whole content verify; "sign" below the top level is data and stays hashed, and
// the data is left as the content that was signed.
TEST_F(ZvpSign, SignedManifestsVerify)
{
  const std::vector<std::vector<std::pair<std::string, std::string>>> manifests = {
    MANIFEST,
    {{"a", "i1e"}},
    {{"zzz", "le"}, {"signature", b("not this one")}},
    {{"info", "d4:sign" + b(std::string(300, 's')) + "e"}, {"z", "d4:signd4:signi0eee"}},
  };
  for (const auto &m : manifests)
  {
    std::string data = signedManifest(m);
    SCOPED_TRACE(data.substr(0, 60));
    LogCapture log;
    EXPECT_TRUE(check(data));
    EXPECT_EQ(data, content(m));
    EXPECT_EQ(log.count("Sign match"), 1);
  }
  const std::string file = path("game.zvp");
  write(file, signedManifest(MANIFEST));
  EXPECT_TRUE(zvpsign_check(ZvPath(file), key.c_str()));
  LogCapture log;
  EXPECT_FALSE(zvpsign_check(ZvPath(path("missing.zvp")), key.c_str()));
  EXPECT_TRUE(log.lines().empty());
}

// Checks under two keys in turn, from one key buffer rewritten between them: each manifest verifies under the
// key it was signed with only, whatever key the check before used.
TEST_F(ZvpSign, KeysInTurn)
{
  const std::string otherPrivate = path("other.pem"), otherPublic = path("other_pub.pem");
  ASSERT_EQ(sh(openssl() + " genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out " + quote(otherPrivate)), 0);
  ASSERT_EQ(sh(openssl() + " pkey -in " + quote(otherPrivate) + " -pubout -out " + quote(otherPublic)), 0);
  const std::string keys[] = {key, read(otherPublic)};
  const std::string ours = signedManifest(MANIFEST);
  std::vector<std::pair<std::string, std::string>> entries = MANIFEST;
  entries.push_back({"sign", b(opensslSign(content(MANIFEST), otherPrivate))});
  const std::string theirs = content(entries);
  std::string buffer(std::max(keys[0].size(), keys[1].size()), ' ');
  for (int k : {0, 1, 1, 0, 1, 0, 0})
  {
    SCOPED_TRACE(k);
    buffer.assign(keys[k]);
    for (int m : {0, 1})
    {
      zv::bytes data = bytes(m == 0 ? ours : theirs);
      EXPECT_EQ(zvpsign_check_mem(data, buffer.c_str()), m == k) << m;
    }
  }
}

// Content added to a signed manifest is hashed, wherever it stands and however it is dressed as a signature.
TEST_F(ZvpSign, AddedContentFails)
{
  const std::string good = signedManifest(MANIFEST);
  auto insert = [&](const std::string &after, const std::string &what) {
    std::string m = good;
    const size_t at = m.find(after);
    EXPECT_NE(at, std::string::npos) << after;
    return m.insert(at + after.size(), what);
  };
  const std::string cases[] = {
    insert("4:pathl3:bin", "4:sign2:ab"),      // in a path list
    insert("4:pathl3:bin", "4:sign2:ab3:evi"), // with a name of its own
    insert("3:binl", "4:sign5:extra"),          // in a tag's list
    insert("4:infod", "4:sign4:more"),          // in an inner dictionary
    insert("4:infod5:filesl", "d6:lengthi1e4:pathl4:evilee"),  // a plain added file
  };
  for (std::string m : cases)
  {
    SCOPED_TRACE(m.substr(0, 120));
    const std::string before = m;
    LogCapture log;
    EXPECT_FALSE(check(m));
    EXPECT_EQ(log.count("Couldn't verify sign, error"), 1);
    EXPECT_EQ(m.size() + 6 + 4 + 512, before.size()) << "only the top-level entry is cut";
  }
  // The right manifest under key texts that are no RSA public key.
  for (const std::string &badKey : {std::string("not a key"), std::string(""), read(ZIPSIGN_TEST_PRIVATE_KEY)})
  {
    zv::bytes m(good.begin(), good.end());
    LogCapture log;
    EXPECT_FALSE(zvpsign_check_mem(m, badKey.c_str()));
    EXPECT_EQ(log.count("Couldn't verify sign, error"), 1);
  }
  zv::bytes m(good.begin(), good.end());
  EXPECT_FALSE(zvpsign_check_mem(m, nullptr));
}

// Manifests the walk refuses: the line each gives, and the data left as it was.
TEST_F(ZvpSign, BadManifests)
{
  const std::string sig = b(std::string(512, 'S'));
  const std::string deep = std::string(100000, 'l') + std::string(100000, 'e');
  const char *NO_SIGN = "No sign found in .zvp file";
  const char *BROKEN = "Broken .zvp file, sign can't be checked";
  struct
  {
    const char *what;
    std::string data;
    const char *line; // null: no line
  } cases[] = {
    {"6 bytes", "d4:sig", nullptr},
    {"empty", "", nullptr},
    {"7 bytes", "d4:sign", NO_SIGN},
    {"no sign", content({{"announce", b("x")}, {"info", "de"}}), NO_SIGN},
    {"sign only deeper down", content({{"info", "d4:sign" + sig + "e"}}), NO_SIGN},
    {"sign in a list", content({{"files", "l4:sign" + sig + "e"}}), NO_SIGN},
    {"a list, not a dictionary", "l4:sign" + sig + "e", NO_SIGN},
    {"a byte string", b("4:sign" + sig), NO_SIGN},
    {"a break before it", "d1:ai12x4:sign" + sig + "e", NO_SIGN},
    {"a key that is no string", "di1e4:sign" + sig + "e", NO_SIGN},
    {"a length of 40 digits before it", "d1:a" + std::string(40, '9') + ":x4:sign" + sig + "e", NO_SIGN},
    {"nesting 100,000 deep before it", "d1:a" + deep + "4:sign" + sig + "e", NO_SIGN},
    {"the data ending in its length", "d4:sign512", NO_SIGN},
    {"the data ending after the key", "d1:ai1e4:sign", NO_SIGN},
    {"length 0", "d4:sign0:e", BROKEN},
    {"no colon", "d4:sign5x12345e", BROKEN},
    {"longer than what remains", "d4:sign600:" + std::string(512, 'S') + "e", BROKEN},
    {"a length of 40 digits", "d4:sign" + std::string(40, '9') + ":xe", BROKEN},
    {"an integer", "d4:signi5ee", BROKEN},
    {"a list", "d4:signl" + sig + "ee", BROKEN},
    {"a dictionary", "d4:signd1:a1:bee", BROKEN},
    {"two top-level signs", "d4:sign" + sig + "4:sign" + sig + "e", BROKEN},
    {"a break after it", "d4:sign" + sig + "1:zi1xe", BROKEN},
    {"nesting 100,000 deep after it", "d4:sign" + sig + "1:z" + deep + "e", BROKEN},
    {"bytes after the dictionary", "d4:sign" + sig + "e" + "de", BROKEN},
    {"no end", "d4:sign" + sig + "1:zi1e", BROKEN},
    {"a key without value", "d4:sign" + sig + "1:ze", BROKEN},
  };
  for (const auto &c : cases)
  {
    SCOPED_TRACE(c.what);
    std::string data = c.data;
    LogCapture log;
    EXPECT_FALSE(check(data));
    EXPECT_EQ(data, c.data);
    if (c.line)
    {
      EXPECT_EQ(log.count(c.line), 1);
      EXPECT_EQ(log.lines().size(), 1u);
    }
    else
      EXPECT_TRUE(log.lines().empty());
  }
  // The deepest nesting the walk takes, and one more.
  const auto nested = [&](int depth) {
    return "d1:a" + std::string(size_t(depth), 'l') + std::string(size_t(depth), 'e') + "4:sign" + sig + "e";
  };
  std::string ok = nested(ZVPSIGN_MAX_DEPTH), over = nested(ZVPSIGN_MAX_DEPTH + 1);
  LogCapture log;
  EXPECT_FALSE(check(ok));
  EXPECT_EQ(log.count("Couldn't verify sign, error"), 1);
  EXPECT_FALSE(check(over));
  EXPECT_EQ(log.count(NO_SIGN), 1);
}
