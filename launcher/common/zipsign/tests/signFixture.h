// The signature tests' folder and tools: archives written by python3's zipfile, keys and signatures made by the
// openssl program, the test key pair the checks of these tests are built with.
#pragma once
#include <debug/tmv_logCapture.h>
#include <zovix2/zv_fs.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string>
#include <vector>

struct SignFixture : testing::Test
{
  void SetUp() override
  {
    char tmpl[] = "/tmp/zipsigntestXXXXXX";
    dir = mkdtemp(tmpl);
  }
  void TearDown() override { ZvFs::removeTree(ZvPath(dir), false); }

  std::string path(const std::string &name) const { return dir + "/" + name; }

  static std::string quote(const std::string &s)
  {
    std::string q = "'";
    for (char c : s)
      q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
  }
  // Exit code of a shell command, its output kept out of the test's.
  static int sh(const std::string &cmd)
  {
    const int rc = system((cmd + " >/dev/null 2>&1").c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  }
  static std::string openssl() { return quote(OPENSSL_EXE); }

  std::string read(const std::string &file) const
  {
    zv::bytes b;
    ZvFs::loadFile(ZvPath(file), b);
    return std::string(b.begin(), b.end());
  }
  void write(const std::string &file, const std::string &bytes) const
  {
    ASSERT_TRUE(ZvFs::saveFile(ZvPath(file), zv::string(bytes)));
  }
  static zv::bytes bytes(const std::string &s) { return zv::bytes(s.begin(), s.end()); }

  // A zip written by python3's zipfile: (name, data) entries, stored and deflated in turn, with a comment.
  std::string pyzip(const std::string &name, const std::vector<std::pair<std::string, std::string>> &entries,
    const std::string &comment = "")
  {
    std::string script = "import zipfile,sys,warnings\nwarnings.simplefilter('ignore')\nz=zipfile.ZipFile(sys.argv[1],'w')\n";
    int i = 0;
    for (const auto &e : entries)
    {
      write(path("entry" + std::to_string(i)), e.second);
      // Names are kept exactly as given ("../x", "/x", duplicates), each entry dated 2020-01-02 03:04:06.
      script += "i=zipfile.ZipInfo(" + pyq(e.first) + ",(2020,1,2,3,4,6))\ni.compress_type=" +
                (i % 2 ? "zipfile.ZIP_DEFLATED" : "zipfile.ZIP_STORED") + "\nz.writestr(i,open(" +
                pyq(path("entry" + std::to_string(i))) + ",'rb').read())\n";
      i++;
    }
    script += "z.comment=" + pyq(comment) + ".encode()\nz.close()\n";
    write(path("mk.py"), script);
    EXPECT_EQ(sh("python3 " + quote(path("mk.py")) + " " + quote(path(name))), 0);
    return path(name);
  }
  static std::string pyq(const std::string &s)
  {
    std::string q = "'";
    for (unsigned char c : s)
    {
      char b[8];
      snprintf(b, sizeof(b), "\\x%02x", c);
      q += b;
    }
    return q + "'";
  }

  // The raw RSA signature openssl makes of the SHA-256 digest of a file.
  std::string opensslSign(const std::string &content, const std::string &key)
  {
    write(path("content.bin"), content);
    EXPECT_EQ(sh(openssl() + " dgst -sha256 -binary -out " + quote(path("digest.bin")) + " " + quote(path("content.bin"))), 0);
    EXPECT_EQ(sh(openssl() + " pkeyutl -sign -inkey " + quote(key) + " -pkeyopt digest:sha256 -in " +
                 quote(path("digest.bin")) + " -out " + quote(path("sig.bin"))),
      0);
    return read(path("sig.bin"));
  }
  // True when openssl verifies sig over the SHA-256 digest of content with the public key.
  bool opensslVerify(const std::string &content, const std::string &sig, const std::string &publicKey)
  {
    write(path("content.bin"), content);
    write(path("sig.bin"), sig);
    EXPECT_EQ(sh(openssl() + " dgst -sha256 -binary -out " + quote(path("digest.bin")) + " " + quote(path("content.bin"))), 0);
    return sh(openssl() + " pkeyutl -verify -pubin -inkey " + quote(publicKey) + " -pkeyopt digest:sha256 -in " +
              quote(path("digest.bin")) + " -sigfile " + quote(path("sig.bin"))) == 0;
  }

  std::string dir;
};
