// The check of fetched manifests in a build that names a manifest key (here the tests' pair).
#include <signFixture.h>
#include <zvpSignCheck.h>

// Signs a small bencoded manifest and checks that it passes as signed, while an unsigned, a
// changed and a malformed one are refused with one log line each.
TEST_F(SignFixture, ManifestKeyCheck)
{
  ASSERT_NE(std::string(zvpsign_manifest_key), "");
  const std::string content = "d4:infod4:name4:gamee7:version5:1.0.3e";
  const std::string sig = opensslSign(content, ZIPSIGN_TEST_PRIVATE_KEY);
  // The signature covers the content without the sign entry, which is put between info and version
  // because bencode keeps dictionary keys sorted.
  const std::string good = "d4:infod4:name4:gamee4:sign" + std::to_string(sig.size()) + ":" + sig + "7:version5:1.0.3e";
  std::string tampered = good;
  // This is the second dot of 1.0.3, so the version becomes 1.093. The lengths still fit, and only
  // the signature can tell.
  tampered[tampered.size() - 3] = '9';
  struct
  {
    const char *what;
    std::string manifest;
    bool ok;
  } cases[] = {
    {"signed", good, true}, {"unsigned", content, false}, {"changed", tampered, false}, {"not bencode", "hello, world", false}};
  for (const auto &c : cases)
  {
    LogCapture log;
    const zv::bytes m = bytes(c.manifest);
    EXPECT_EQ(zvp_manifest_key_check(m), c.ok) << c.what;
    EXPECT_EQ(m, bytes(c.manifest)) << "the manifest saved is the one fetched";
    EXPECT_EQ(log.count("Manifest refused: its signature doesn't pass"), c.ok ? 0 : 1) << c.what;
  }
}
