// The stream methods on blobs: numbers in every format, blobs and strings, positioning and cloning.
#include "sqstd_test_fixture.h"

namespace
{
// Every test gets the library names from useStdLibs, so the scripts can call blob() without
// requiring a module.
class SqStdStream : public SqStdFixture
{
protected:
  void SetUp() override
  {
    SqStdFixture::SetUp();
    useStdLibs();
  }
};

// Each row is a script and its rendered result, and the hex rows pin little-endian byte order.
// Reading the bytes FF FF gives 65535 through 'w' and -1 through 's', so those two letters differ
// only in sign. In the mixed row 8 + 4 + 1 bytes make the length 13, and 200 stored through the
// signed 'c' comes back as 200 - 256 = -56.
TEST_F(SqStdStream, NumbersInEveryFormat)
{
  expectCases({
    {"let b = blob(); b.writen(-1, 'w'); b.seek(0); let w = b.readn('w'); b.seek(0); return [hex(b), w, b.readn('s')]",
      "[\"FF FF\", 65535, -1]"},
    {"let b = blob(); b.writen(1.9, 'i'); return hex(b)", "\"01 00 00 00\""},
    {"let b = blob(); b.writen(3, 'f'); return hex(b)", "\"00 00 40 40\""},
    {"let b = blob(); b.writen(1, 'b'); b.writen(-2, 'c'); b.writen(0x1FF, 'b'); return hex(b)", "\"01 FE FF\""},
    {"let b = blob(); b.writen(0.5, 'd'); b.seek(0); return [hex(b), b.readn('d')]",
      "[\"00 00 00 00 00 00 E0 3F\", 0.5f]"},
    {"let b = blob(); b.writen(-5, 'l'); b.writen(-3, 'i'); b.writen(200, 'c'); b.seek(0); "
     "return [b.readn('l'), b.readn('i'), b.readn('c'), b.len()]",
      "[-5, -3, -56, 13]"},
    {"let b = blob(); b.writen(1.25, 'f'); b.seek(0); return b.readn('f')", "1.25f"},
    {"let b = blob(1); b.seek(1); return b.readn('b')", "error: io error"},
    {"let b = blob(3); return b.readn('i')", "error: io error"},
    {"let b = blob(8); let r = b.readn('x')", "error: invalid format"},
    {"let b = blob(8); b.readn('x')", "error: invalid format"},
    {"let b = blob(); b.writen(1, 'x')", "error: invalid format"},
  });
  // readn('x') reads nothing before refusing.
  EXPECT_EQ(runSource("let b = blob(8); try b.readn('x') catch (e) {}; return b.tell()", "case.nut"), "0");
}

// A read is cut to what is left: from position 4 of 10 bytes, readblob(100) yields 6 and ends at
// 10. With nothing left it raises an error, and so does a request for 0 bytes.
TEST_F(SqStdStream, BlobsStringsAndPositions)
{
  // In the long seek row a refused seek returns -1 and leaves the position alone: from 2, seek(-3,
  // 'c') would land on -1, so it fails. Seeking to 4, just past the last byte, is allowed. The
  // array is filled left to right, so each tell() shows the seek before it.
  expectCases({
    {"let b = blob(10); b.seek(4); return [b.readblob(100).len(), b.tell()]", "[6, 10]"},
    {"let b = blob(10); b.readblob(0)", "error: no data left to read"},
    {"let b = blob(10); b.seek(10); b.readblob(4)", "error: no data left to read"},
    {"let b = blob(10); b.readblob(-1)", "error: invalid size"},
    {"let b = blob(); return [b.writestring(\"\\xC3\\xA9t\\xC3\\xA9\"), b.len()]", "[5, 5]"},
    {"let b = blob(); let c = blob(3); c[1] = 9; return [b.writeblob(c), b.writeblob(c), hex(b)]",
      "[3, 3, \"00 09 00 00 09 00\"]"},
    // A blob written into itself: the bytes are taken before its buffer grows.
    {"let b = blob(4); for (local i = 0; i < 4; i++) b[i] = i + 1; b.seek(4); b.writeblob(b); b.writeblob(b); return hex(b)",
      "\"01 02 03 04 01 02 03 04 01 02 03 04 01 02 03 04\""},
    {"let b = blob(); b.writeblob({})", "error: parameter 1 of 'writeblob' has an invalid type 'table' ; expected: 'instance'"},
    {"class A {}; let b = blob(); b.writeblob(A())", "error: invalid parameter"},
    {"let b = blob(4); return [b.seek(5), b.seek(-1, 'e'), b.tell(), b.seek(-1, 'c'), b.tell(), b.seek(1, 'e'), "
     "b.seek(-5, 'e'), b.seek(-3, 'c'), b.seek(4, 'b'), b.tell(), b.seek(-1), b.tell()]",
      "[-1, 0, 3, 0, 2, -1, -1, -1, 0, 4, -1, 4]"},
    {"let b = blob(4); b.seek(0, 'x')", "error: invalid origin"},
    {"return [blob().eos(), blob(1).eos(), blob(1).flush()]", "[1, null, 1]"},
    {"return clone stream", "error: cloning a class"},
    {"let b = blob(2); let s = b.readblob(2); return [typeof s, s.len(), s.tell()]", "[\"blob\", 2, 0]"},
    {"class A {}; return blob(1).tell.call(A())", "error: invalid type tag"},
  });
}
} // namespace
