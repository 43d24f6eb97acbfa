/*
 * Tests the signing and checking of zip archives and the Base64 code under them, with the openssl
 * command as an independent second party. Archives come from pyzip, get a comment from
 * zipsign_sign or by hand, and go through zipsign_check and zipsign_check_mem, whose results and
 * log lines are compared with the expected ones. The checks know one built-in public key, so an
 * archive signed with another key verifies under openssl and still fails here. The tests cut
 * archives at the end record: the bytes up to 20 past its start are signed, the two length bytes
 * and the comment are not.
 */
#include "signFixture.h"
#include <zipSign.h>
#include <zipSignWriter.h>
#include <zipsignBase64.h>
#include <string.h>

namespace
{
const std::string TEST_PRIVATE = ZIPSIGN_TEST_PRIVATE_KEY;
const std::string TEST_PUBLIC = ZIPSIGN_TEST_PUBLIC_KEY;

// The offset of the last end record, or npos when there is none. Searching from the back finds the
// right record in a signed archive, since Base64 text can't contain the bytes 5 and 6.
size_t eocd(const std::string &zip) { return zip.rfind(std::string("PK\x05\x06", 4)); }

// The helpers return values, so they use EXPECT and not ASSERT, which GoogleTest allows only in
// functions returning void: a failed step is recorded and the test runs on with the returned path
// or text.
struct ZipSign : SignFixture
{
  // An archive signed with the test key, and its bytes.
  std::string signedZip(const std::string &name)
  {
    const std::string file = pyzip(name, {{"settings.blk", "a:i=1"}, {"ui/main.html", std::string(3000, 'x')}});
    EXPECT_TRUE(zipsign_sign(ZvPath(file), ZvPath(TEST_PRIVATE)));
    return file;
  }
  // The Base64 text openssl makes of the bytes.
  std::string opensslBase64(const std::string &raw)
  {
    write(path("b64.in"), raw);
    // -A keeps the text on one line; base64_isvalid would refuse line breaks, as they are outside
    // the alphabet.
    EXPECT_EQ(sh(openssl() + " base64 -A -in " + quote(path("b64.in")) + " -out " + quote(path("b64.out"))), 0);
    return read(path("b64.out"));
  }
  std::string key(const std::string &name, const std::string &args)
  {
    // The options go before genrsa's trailing bit count.
    const size_t cmd = args.find(' ');
    // "genrsa -traditional 2048" becomes "genrsa -out k1.pem -traditional 2048". The arguments
    // must contain a space: without one the second substr throws.
    EXPECT_EQ(sh(openssl() + " " + args.substr(0, cmd) + " -out " + quote(path(name)) + args.substr(cmd)), 0) << args;
    return path(name);
  }
  std::string publicOf(const std::string &privateKey, const std::string &pass = "")
  {
    // pass is the path of a pass phrase file, not the phrase. The public key lands beside the
    // private one, as k2.pem.pub for k2.pem.
    EXPECT_EQ(sh(openssl() + " pkey -in " + quote(privateKey) + (pass.empty() ? "" : " -passin file:" + quote(pass)) +
                 " -pubout -out " + quote(privateKey + ".pub")),
      0);
    return privateKey + ".pub";
  }
};
} // namespace

TEST(ZipSignBase64, SizesAndTerminator)
{
  struct
  {
    // 256 and 512 bytes are the signatures of 2048-bit and 4096-bit RSA keys: 4 * ((512 + 2) / 3)
    // = 4 * 171 = 684.
    size_t n, encoded;
  } sizes[] = {{0, 0}, {1, 4}, {2, 4}, {3, 4}, {4, 8}, {256, 344}, {512, 684}};
  for (const auto &s : sizes)
    EXPECT_EQ(base64_encoded_size(s.n), s.encoded) << s.n;

  // The first three bytes split into the 6-bit values 62, 63, 60 and 0, so both characters that
  // are no letter or digit appear in "+/8A"; the last two bytes make a padded group, "QUI=".
  const unsigned char in[5] = {0xfb, 0xff, 0x00, 0x41, 0x42};
  char out[16];
  // The filler shows how far a call wrote: a # that survives at index 8 proves that no terminator
  // was put there.
  memset(out, '#', sizeof(out));
  EXPECT_EQ(base64_encode(in, 5, out, 7), 0u); // too small: nothing written
  EXPECT_EQ(out[0], '#');
  EXPECT_EQ(base64_encode(in, 5, out, 8), 8u);
  EXPECT_EQ(std::string(out, 9), "+/8AQUI=#"); // exactly the size: no terminator
  EXPECT_EQ(base64_encode(in, 5, out, 9), 8u);
  EXPECT_EQ(std::string(out), "+/8AQUI=");

  struct
  {
    const char *text;
    size_t decoded;
  } decoded[] = {{"", 0}, {"QQ", 0}, {"QQ==", 1}, {"QUI=", 2}, {"QUJD", 3}, {"QUJDRA==", 4}};
  for (const auto &d : decoded)
    EXPECT_EQ(base64_decoded_size(d.text, strlen(d.text)), d.decoded) << d.text;

  // Every length round-trips, and every byte value.
  std::string all;
  for (int i = 0; i < 256; i++)
    all += char(i);
  // The step grows with n: 0, 1, 2, 3, 5, 7, 10 and so on up to 205. All three remainders modulo 3
  // occur, and with them each form of padding.
  for (size_t n = 0; n <= all.size(); n += 1 + n / 3)
  {
    std::string text(base64_encoded_size(n), 0);
    base64_encode(all.data(), n, text.data(), text.size());
    // Length 0 is let through here because base64_isvalid refuses empty text, although encoding
    // nothing correctly gives nothing.
    ASSERT_TRUE(n == 0 || base64_isvalid(text.data(), text.size())) << n;
    std::string back(base64_decoded_size(text.data(), text.size()), 0);
    EXPECT_EQ(base64_decode(text.data(), text.size(), back.data(), back.size()), n);
    EXPECT_EQ(back, all.substr(0, n));
  }
  char small[2];
  EXPECT_EQ(base64_decode("QUJD", 4, small, 2), 0u);
}

TEST(ZipSignBase64, Validity)
{
  struct
  {
    // A std::string and not a char pointer, so that the case with an embedded zero byte keeps its
    // full length of 4 and is refused for its content, not for being short.
    std::string text;
    bool valid;
  } cases[] = {
    {"QUJD", true}, {"QUI=", true}, {"QQ==", true}, {"", false}, {"QUJ", false}, {"QUJDR", false}, {"Q=JD", false},
    {"QU=D", false}, {"QUJD=A==", false}, {"QQ=A", false}, {"=QQ=", false}, {"QU\x80=", false}, {"QUJ\xff", false},
    {"QU D", false}, {"QU\nD", false}, {std::string("QU\0D", 4), false}, {"+/+/", true}, {"-_-_", false},
  };
  for (const auto &c : cases)
    EXPECT_EQ(base64_isvalid(c.text.data(), c.text.size()), c.valid) << c.text;
  // Padding decodes as 0 and lacks the 0x80 mark of a foreign byte, so the table alone can't tell
  // a misplaced = from an A; the validity check has to look for it separately.
  EXPECT_EQ(base64_decode_table[(unsigned char)'='], 0);
  EXPECT_EQ(base64_decode_table[(unsigned char)'/'], 63);
  EXPECT_EQ(base64_decode_table[0x80], 0x80);
  EXPECT_EQ(base64_decode_table[(unsigned char)'*'], 0x80);
}

// Ours verifies under openssl for each key form, and the test key's archives pass our checks.
TEST_F(ZipSign, SignedArchivesVerifyUnderOpenssl)
{
  // openssl takes only the first line of a pass phrase file. The encrypted keys below are made
  // with that line, so signing works only if the signer stops at the line break too.
  write(path("pass.txt"), "correct horse\nsecond line is not part of it\n");
  struct
  {
    const char *what;
    std::string key, publicKey, pass;
    // An RSA signature is as long as the key's modulus: 4096 / 8 = 512 bytes, 2048 / 8 = 256.
    size_t signSize;
  } keys[] = {
    {"test key, 4096-bit PKCS#8", TEST_PRIVATE, TEST_PUBLIC, "", 512},
    {"2048-bit PKCS#1", key("k1.pem", "genrsa -traditional 2048"), "", "", 256},
    {"2048-bit encrypted PKCS#8",
      key("k2.pem", "genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -aes-256-cbc -pass file:" + quote(path("pass.txt"))),
      "", path("pass.txt"), 256},
    {"2048-bit encrypted PKCS#1",
      key("k3.pem", "genrsa -traditional -aes128 -passout file:" + quote(path("pass.txt")) + " 2048"), "",
      path("pass.txt"), 256},
  };
  for (auto &k : keys)
  {
    SCOPED_TRACE(k.what);
    if (k.publicKey.empty())
      k.publicKey = publicOf(k.key, k.pass);
    const std::string file =
      pyzip("a.zip", {{"settings.blk", "a:i=1"}, {"ui/main.html", std::string(5000, 'y')}}, "an old comment");
    LogCapture log;
    ASSERT_TRUE(zipsign_sign(ZvPath(file), ZvPath(k.key), ZvPath(k.pass)));
    // The pass phrase must not leak into the log while the key is loaded.
    for (const auto &l : log.lines())
      EXPECT_EQ(l.text.find("correct horse"), std::string::npos) << l.text;
    const std::string zip = read(file);
    const size_t at = eocd(zip);
    ASSERT_NE(at, std::string::npos);
    const std::string comment = zip.substr(at + 22);
    ASSERT_EQ(comment.substr(0, 8), "zipsign:");
    EXPECT_EQ(comment.size(), 8 + base64_encoded_size(k.signSize));
    // The length field is stored low byte first. For the 4096-bit key the comment has 8 + 684 =
    // 692 characters, stored as the bytes 0xB4 and 0x02.
    EXPECT_EQ((unsigned char)zip[at + 20] | (unsigned char)zip[at + 21] << 8, comment.size());
    std::string sig(k.signSize, 0);
    ASSERT_EQ(base64_decode(comment.data() + 8, comment.size() - 8, sig.data(), sig.size()), k.signSize);
    EXPECT_TRUE(opensslVerify(zip.substr(0, at + 20), sig, k.publicKey));
    // testzip returns None when every member can be read with a matching CRC, so this shows that
    // signing left an archive other zip readers accept.
    EXPECT_EQ(sh("python3 -c \"import zipfile,sys; z=zipfile.ZipFile(sys.argv[1]); assert z.testzip() is None\" " +
                 quote(file)),
      0);
    // Only the test key's archives pass the checks these tests are built with.
    const bool ours = k.key == TEST_PRIVATE;
    EXPECT_EQ(zipsign_check(ZvPath(file)), ours);
    EXPECT_EQ(zipsign_check_mem(bytes(zip)), ours);
    EXPECT_EQ(log.count(file + " sign match"), ours ? 1 : 0);
    // The expected text stops before the error number and message that check_sign appends, which
    // depend on the OpenSSL library.
    EXPECT_EQ(log.count("Couldn't verify " + file + ", OpenSSL error"), ours ? 0 : 1);
    EXPECT_EQ(log.count("Couldn't verify .zip, OpenSSL error"), ours ? 0 : 1);
  }
}

// A signature made by openssl, put into the comment by hand, passes both checks.
TEST_F(ZipSign, OpensslSignaturePassesTheChecks)
{
  const std::string file = pyzip("o.zip", {{"script.nut", "return 1"}, {"b/c.txt", "C"}});
  const std::string zip = read(file);
  const size_t at = eocd(zip);
  const std::string region = zip.substr(0, at + 20);
  const std::string text = "zipsign:" + opensslBase64(opensslSign(region, TEST_PRIVATE));
  // 8 characters of prefix and 684 of Base64 for the 512-byte signature. The comment is longer
  // than 255 bytes, so both length bytes below matter.
  ASSERT_EQ(text.size(), 692u);
  const std::string signedZip = region + char(text.size() & 0xff) + char(text.size() >> 8) + text;
  write(file, signedZip);
  EXPECT_TRUE(zipsign_check(ZvPath(file)));
  EXPECT_TRUE(zipsign_check_mem(bytes(signedZip)));
  // The comment-length field is outside the signed region: changing it alone changes nothing.
  std::string lenChanged = signedZip;
  // The checks never read this field either: they take the comment as everything up to the end of
  // the data, so a wrong length doesn't shorten the signature.
  lenChanged[at + 20] = 7;
  EXPECT_TRUE(zipsign_check_mem(bytes(lenChanged)));
}

// Every failure of the file and the memory check, with the line each writes.
TEST_F(ZipSign, FailureLines)
{
  const std::string good = read(signedZip("good.zip"));
  const size_t at = eocd(good);
  const std::string plain = read(pyzip("plain.zip", {{"a.txt", "A"}}));
  const std::string region = plain.substr(0, eocd(plain) + 20);
  // Builds an archive whose length field is right, so that a case fails for its comment's text
  // alone.
  auto withComment = [&](const std::string &comment) {
    return region + char(comment.size() & 0xff) + char(comment.size() >> 8) + comment;
  };
  std::string changed = good;
  // Half the offset of the end record lies before that record, so the flipped bit hits archive
  // content and the signature text stays intact.
  changed[at / 2] ^= 1;
  std::string changedCount = good;
  changedCount[at + 8] ^= 1; // an end-record field inside the signed region
  // A valid signature of another, 2048-bit key: Base64 of the wrong length for the built-in key.
  const std::string other = key("other.pem", "genrsa 2048");
  write(path("short.zip"), plain);
  ASSERT_TRUE(zipsign_sign(ZvPath(path("short.zip")), ZvPath(other)));
  // The rows follow the order of the checks: size, end record, comment length, prefix, Base64,
  // RSA. The good signature has 684 characters ending in a single =. One more byte makes 685, no
  // multiple of 4; four more make 688, but the old = now stands inside. Replacing the last group
  // with QUJD stays valid Base64 and decodes to 513 bytes, so only the RSA step refuses it.
  struct
  {
    const char *what;
    std::string bytes;
    const char *fileLine; // %s: the file's path
    const char *memLine;  // null: no line
  } cases[] = {
    {"10 bytes", "PK\x05\x06 short", "File %s size too small", nullptr},
    {"22 bytes, an empty archive", std::string("PK\x05\x06", 4) + std::string(18, '\0'), "File %s size too small",
      nullptr},
    {"no end record", std::string(200, 'z'), ".zip file %s seems invalid", "Couldn't find comment position in .zip"},
    {"no comment", plain, "Couldn't verify %s: sign too short", "Couldn't verify .zip: sign too short"},
    {"8-byte comment", withComment("zipsign:"), "Couldn't verify %s: sign too short",
      "Couldn't verify .zip: sign too short"},
    {"other prefix", withComment("signzip:QUJD"), "Couldn't verify %s: unexpected sign form",
      "Couldn't verify .zip: unexpected sign form"},
    {"ordinary comment", withComment("built by the release job"), "Couldn't verify %s: unexpected sign form",
      "Couldn't verify .zip: unexpected sign form"},
    {"length not a multiple of 4", withComment("zipsign:QUJDR"), "Couldn't verify %s: invalid sign",
      "Couldn't verify .zip: invalid sign"},
    {"byte of 0x80 and above", withComment("zipsign:QU\x80" "D"), "Couldn't verify %s: invalid sign",
      "Couldn't verify .zip: invalid sign"},
    {"= inside", withComment("zipsign:Q=JDQUJD"), "Couldn't verify %s: invalid sign",
      "Couldn't verify .zip: invalid sign"},
    {"a byte appended", good + "\n", "Couldn't verify %s: invalid sign", "Couldn't verify .zip: invalid sign"},
    {"four bytes appended", good + "QUJD", "Couldn't verify %s: invalid sign", "Couldn't verify .zip: invalid sign"},
    {"a group replaced", good.substr(0, good.size() - 4) + "QUJD", "Couldn't verify %s, OpenSSL error",
      "Couldn't verify .zip, OpenSSL error"},
    {"content changed", changed, "Couldn't verify %s, OpenSSL error", "Couldn't verify .zip, OpenSSL error"},
    {"end record changed", changedCount, "Couldn't verify %s, OpenSSL error", "Couldn't verify .zip, OpenSSL error"},
    {"signed with another key", read(path("short.zip")), "Couldn't verify %s, OpenSSL error",
      "Couldn't verify .zip, OpenSSL error"},
  };
  for (const auto &c : cases)
  {
    SCOPED_TRACE(c.what);
    const std::string file = path("case.zip");
    write(file, c.bytes);
    std::string fileLine = c.fileLine;
    fileLine.replace(fileLine.find("%s"), 2, file);
    LogCapture log;
    EXPECT_FALSE(zipsign_check(ZvPath(file)));
    EXPECT_EQ(log.count(fileLine), 1);
    // Cleared so that lines of the file check can't count for the memory check, which for tiny
    // data must write none.
    log.clear();
    EXPECT_FALSE(zipsign_check_mem(bytes(c.bytes)));
    if (c.memLine)
      EXPECT_EQ(log.count(c.memLine), 1);
    else
      EXPECT_TRUE(log.lines().empty());
  }
  LogCapture log;
  EXPECT_FALSE(zipsign_check(ZvPath(path("missing.zip"))));
  // Error 2 is ENOENT, the errno value of the failed fopen.
  EXPECT_EQ(log.count("Couldn't open file " + path("missing.zip") + ", error 2"), 1);
}

// Signing replaces whatever comment there was and ends the file after the new one; a signed archive signs again.
TEST_F(ZipSign, SigningReplacesTheComment)
{
  // Shorter and longer than the 692-byte signature comment, so the file has to grow in two cases
  // and shrink in the third.
  for (const std::string &comment : {std::string(""), std::string(2000, 'c'), std::string("short")})
  {
    SCOPED_TRACE(comment.size());
    const std::string file = pyzip("r.zip", {{"a.txt", "A"}, {"b.txt", "B"}}, comment);
    const size_t at = eocd(read(file));
    ASSERT_TRUE(zipsign_sign(ZvPath(file), ZvPath(TEST_PRIVATE)));
    // An exact size matters because the checks count every byte up to the end as comment:
    // leftovers of the 2000-byte one would spoil the signature text.
    EXPECT_EQ(read(file).size(), at + 22 + 692);
    const std::string once = read(file);
    ASSERT_TRUE(zipsign_sign(ZvPath(file), ZvPath(TEST_PRIVATE)));
    EXPECT_EQ(read(file), once); // PKCS#1 v1.5 signatures are deterministic
    EXPECT_TRUE(zipsign_check(ZvPath(file)));
  }
}

// Keys the signer refuses, each with its line; the archive stays as it was.
TEST_F(ZipSign, BadKeys)
{
  write(path("pass.txt"), "right\n");
  write(path("wrong.txt"), "wrong\n");
  const std::string encrypted =
    key("enc.pem", "genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -aes-256-cbc -pass file:" + quote(path("pass.txt")));
  // A readable private key of the wrong type: loading succeeds, and the refusal names the key file
  // instead of an OpenSSL error.
  const std::string ec = key("ec.pem", "genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256");
  write(path("text.pem"), "this is no key at all\n");
  struct
  {
    const char *what;
    std::string key, pass, line;
  } cases[] = {
    {"encrypted, no pass phrase", encrypted, "", "Couldn't verify %s, OpenSSL error"},
    {"encrypted, wrong pass phrase", encrypted, path("wrong.txt"), "Couldn't verify %s, OpenSSL error"},
    {"not PEM", path("text.pem"), "", "Couldn't verify %s, OpenSSL error"},
    {"EC key", ec, "", "Couldn't sign %s: " + ec + " is not an RSA key"},
    {"public key", TEST_PUBLIC, "", "Couldn't verify %s, OpenSSL error"},
    {"missing key", path("nokey.pem"), "", "Couldn't open file " + path("nokey.pem") + ", error 2"},
    {"missing pass phrase file", encrypted, path("nopass.txt"), "Couldn't read pass phrase file " + path("nopass.txt")},
  };
  // The old comment lets the comparison below notice a signer that cuts or overwrites the comment
  // before it knows that the key is usable.
  const std::string file = pyzip("k.zip", {{"a.txt", "A"}}, "kept");
  const std::string before = read(file);
  for (auto &c : cases)
  {
    SCOPED_TRACE(c.what);
    if (c.line.find("%s") != std::string::npos)
      c.line.replace(c.line.find("%s"), 2, file);
    LogCapture log;
    EXPECT_FALSE(zipsign_sign(ZvPath(file), ZvPath(c.key), ZvPath(c.pass)));
    EXPECT_EQ(log.count(c.line), 1);
    EXPECT_EQ(read(file), before);
  }
  LogCapture log;
  write(path("small.zip"), "PK");
  EXPECT_FALSE(zipsign_sign(ZvPath(path("small.zip")), ZvPath(TEST_PRIVATE)));
  EXPECT_EQ(log.count("Couldn't find comment chunk in " + path("small.zip")), 1);
}

// The tool as a process: its exit codes and what it leaves signed.
TEST_F(ZipSign, Tool)
{
  const std::string a = pyzip("a.zip", {{"a.txt", "A"}});
  const std::string b = pyzip("b.zip", {{"b.txt", "B"}});
  const std::string tool = quote(ZIPSIGN_TOOL);
  EXPECT_EQ(sh(tool + " " + quote(TEST_PRIVATE) + " " + quote(a) + " " + quote(b)), 0);
  EXPECT_TRUE(zipsign_check(ZvPath(a)));
  EXPECT_TRUE(zipsign_check(ZvPath(b)));
  // One archive that can't be opened makes the whole run exit with 1, even though the other one
  // can be signed.
  EXPECT_EQ(sh(tool + " " + quote(TEST_PRIVATE) + " " + quote(a) + " " + quote(path("none.zip"))), 1);
  EXPECT_TRUE(zipsign_check(ZvPath(a)));
  // No line break at the end this time: the phrase may also end with the file.
  write(path("pass.txt"), "pass phrase");
  const std::string enc = key("e.pem", "genrsa -aes128 -passout file:" + quote(path("pass.txt")) + " 2048");
  EXPECT_EQ(sh(tool + " --pass-file " + quote(path("pass.txt")) + " " + quote(enc) + " " + quote(b)), 0);
  EXPECT_FALSE(zipsign_check(ZvPath(b))); // signed, but not with the key the checks know
  // Incomplete command lines exit with 2, apart from the 1 of a failed archive: no arguments, a
  // key without archives, an option without its value.
  EXPECT_EQ(sh(tool), 2);
  EXPECT_EQ(sh(tool + " " + quote(TEST_PRIVATE)), 2);
  EXPECT_EQ(sh(tool + " --pass-file"), 2);
}
