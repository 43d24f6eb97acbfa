// Files on a temporary folder: the modes, the standard streams, lengths, ends and seeks, closing.
#include "sqstd_test_fixture.h"
#include <filesystem>
#include <fstream>
#include <stdlib.h>

namespace
{
class SqStdFile : public SqStdFolderFixture
{
protected:
  void SetUp() override
  {
    SqStdFolderFixture::SetUp();
    std::ofstream(folder + "/ten.bin", std::ios::binary) << "0123456789";
  }
};

TEST_F(SqStdFile, ModesAllowedAndRefused)
{
  std::vector<std::string> allowed;
  for (const char *letter : {"r", "w", "a"})
    for (const char *suffix : {"", "+", "b", "t", "+b", "+t", "b+", "t+"})
      allowed.push_back(std::string(letter) + suffix);
  ASSERT_EQ(allowed.size(), 24u);
  for (const std::string &mode : allowed)
    EXPECT_EQ(run("let f = file(\"{dir}/ten.bin\", \"" + mode + "\"); f.close(); return typeof f"), "\"file\"") << mode;
  for (const char *mode : {"rw", "br", "", "r++", "rb+b", "x", "wx", "R"})
    EXPECT_EQ(run(std::string("file(\"{dir}/ten.bin\", \"") + mode + "\")"), "error: invalid file mode") << mode;
  EXPECT_EQ(run("file(\"{dir}/ten.bin\", 5)"), "error: wrong parameter");
  EXPECT_EQ(run("file(\"{dir}/missing.bin\", \"r\")"), "error: cannot open file");
  EXPECT_EQ(run("file(\"{dir}/no/such/folder.bin\", \"w\")"), "error: cannot open file");
}

TEST_F(SqStdFile, ReadWriteSeekOnRealFiles)
{
  EXPECT_EQ(run("let f = file(\"{dir}/ten.bin\", \"rb\"); f.seek(3); "
                "return [f.len(), f.tell(), f.eos(), f.readn('b'), f.readblob(100).len(), f.eos(), f.tell()]"),
    "[10, 3, null, 51, 6, 1, 10]");
  EXPECT_EQ(run("let f = file(\"{dir}/ten.bin\", \"rb\"); return [f.seek(2147483648), f.seek(-2147483649, 'c'), "
                "f.seek(2147483647), f.seek(0, 'e'), f.tell(), f.seek(-4, 'e'), f.readn('b')]"),
    "[-1, -1, 0, 0, 10, 0, 54]");
  EXPECT_EQ(run("let f = file(\"{dir}/out.bin\", \"wb+\"); f.writen(0x01020304, 'i'); f.writestring(\"xy\"); "
                "f.writeobject([1, \"a\"]); f.flush(); f.seek(0); "
                "return [f.len(), f.readn('i'), f.readblob(2).as_string(), f.readobject()]"),
    "[14, 16909060, \"xy\", [1, \"a\"]]");
  std::ifstream in(folder + "/out.bin", std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(bytes.size(), 14u);
  // Writing to a file opened for reading fails with the stream's message.
  EXPECT_EQ(run("let f = file(\"{dir}/ten.bin\", \"r\"); f.writestring(\"x\")"), "error: io error");
}

// The process's open files, for scripts.
SQInteger open_files(HSRAVODIZVM v)
{
  const auto fds = std::filesystem::directory_iterator("/proc/self/fd");
  sq_pushinteger(v, SQInteger(std::distance(std::filesystem::begin(fds), std::filesystem::end(fds))));
  return 1;
}

TEST_F(SqStdFile, ConstructorAgainKeepsTheFileHeld)
{
  bind("open_files", &open_files);
  std::ofstream(folder + "/other.bin", std::ios::binary) << "abc";
  EXPECT_EQ(run("let before = open_files()\nlet f = file(\"{dir}/ten.bin\", \"rb\")\n"
                "for (local i = 0; i < 20; i++) try { f.constructor(\"{dir}/other.bin\", \"rb\") } catch (e) {}\n"
                "let during = open_files() - before\nlet byte = f.readn('b')\nlet len = f.len()\nf.close()\n"
                "return [during, byte, len, open_files() - before]"),
    "[1, 48, 10, 0]");
  // A file that cannot be opened leaves the one held in place.
  EXPECT_EQ(run("let before = open_files()\nlet f = file(\"{dir}/ten.bin\", \"rb\")\n"
                "try { f.constructor(\"{dir}/missing.bin\", \"rb\") } catch (e) {}\n"
                "let byte = f.readn('b')\nlet during = open_files() - before\nf.close()\n"
                "return [byte, during, open_files() - before]"),
    "[48, 1, 0]");
}

TEST_F(SqStdFile, ClosingAndTheStandardStreams)
{
  EXPECT_EQ(run("let f = file(\"{dir}/ten.bin\", \"r\"); f.close(); f.close(); f.tell()"), "error: the stream is invalid");
  EXPECT_EQ(run("let f = file(\"{dir}/ten.bin\", \"r\"); f.close(); f.readn('b')"), "error: the stream is invalid");
  EXPECT_EQ(run("stdout.close(); return [stdout.writestring(\"\"), stderr.flush(), typeof stdin]"), "[0, 1, \"file\"]");
  EXPECT_EQ(run("let f = file(\"{dir}/ten.bin\", \"r\"); let g = clone f"), "error: this object cannot be cloned");
  EXPECT_EQ(run("class F(file) { constructor() {} }; F().tell()"), "error: the stream is invalid");
  EXPECT_EQ(run("class F(file) { constructor() {} }; F().close(); return 1"), "1");
  EXPECT_EQ(run("return [file(\"{dir}/ten.bin\", \"r\") instanceof stream, blob() instanceof file]"), "[true, false]");
}

// wrap(owned): a file instance over a fresh handle of the test's file, by sqstd_createfile; with the
// handle its number of the folder's open descriptors is easy to watch.
std::string wrapped_path;

SQInteger wrap_file(HSRAVODIZVM v)
{
  SQBool own = SQFalse;
  sq_getbool(v, 2, &own);
  FILE *f = fopen(wrapped_path.c_str(), "rb");
  if (SQ_FAILED(sqstd_createfile(v, f, own)))
    return SQ_ERROR;
  SQFILE back = nullptr;
  if (SQ_FAILED(sqstd_getfile(v, -1, &back)) || back != f)
    return sq_throwerror(v, "handle lost");
  return 1;
}

SQInteger getfile_of(HSRAVODIZVM v)
{
  SQFILE f = nullptr;
  return SQ_FAILED(sqstd_getfile(v, 2, &f)) ? SQ_ERROR : 0;
}

// marker(): a user pointer to a byte of the test, as a script may get one from a module.
SQInteger marker_of(HSRAVODIZVM v)
{
  static char byte = 0;
  sq_pushuserpointer(v, &byte);
  return 1;
}

TEST_F(SqStdFile, NativeHandles)
{
  wrapped_path = folder + "/ten.bin";
  bind("wrap", &wrap_file);
  bind("getfile", &getfile_of);
  EXPECT_EQ(run("let f = wrap(true); let n = f.len(); f.close(); return [n, f.eos == null]"), "[10, false]");
  EXPECT_EQ(run("let f = wrap(true); f.close(); f.len()"), "error: the stream is invalid");
  EXPECT_EQ(run("getfile(blob())"), "error: not a file");
  // A shared handle is left open by close: the file instance stays usable.
  EXPECT_EQ(run("let f = wrap(false); f.close(); return f.readn('b')"), "48");
  // A user pointer in a script's hands is no stdio handle: only the one sqstd_createfile hands over is
  // wrapped, once.
  bind("marker", &marker_of);
  EXPECT_EQ(run("let f = file(marker(), null); f.readn('b')"), "error: wrong parameter");
  EXPECT_EQ(run("let f = file(marker(), 1)"), "error: wrong parameter");
  EXPECT_EQ(run("let f = wrap(false); return [f.readn('b'), typeof stdout.writestring(\"\")]"), "[48, \"integer\"]");
  EXPECT_EQ(sqstd_fseek(stdin, INT64_C(1) << 40, SQ_SEEK_SET), -1);
  EXPECT_EQ(sqstd_fseek(stdin, 0, 7), -1);
}
} // namespace
