// The constructors of blob, file and regexp on a `this` they cannot take: an instance of
// another class, or one that has its native object already, gets the constructor's error and keeps working.
#include "sqstd_test_fixture.h"
#include <sqstdlib/sqstdstring.h>
#include <fstream>

namespace
{
class SqStdConstructors : public SqStdFolderFixture
{
protected:
  void SetUp() override
  {
    SqStdFolderFixture::SetUp();
    sq_pushobj(v, bindings());
    sqstd_register_stringlib(v);
    sq_pop(v, 1);
    std::ofstream(folder + "/ten.bin", std::ios::binary) << "0123456789";
  }
};

// caught(f): the error f raises, or "no error".
const char PRELUDE[] = "let caught = function(f) { try { f() } catch (e) { return e } return \"no error\" }\n"
                       "let path = \"{dir}/ten.bin\"\n";

TEST_F(SqStdConstructors, ThisOfAnotherClassOrConstructedIsRefused)
{
  const struct
  {
    const char *script;
    const char *result;
  } cases[] = {
    // A blob made on another class's instance: the instance stays what it was.
    {"let f = file(path, \"rb\")\nreturn [caught(@() blob.constructor.call(f, 16)), f.readn('b'), f.len()]",
      "[\"cannot create blob\", 48, 10]"},
    {"let r = regexp(\"a\")\nreturn [caught(@() blob.constructor.call(r, 16)), r.match(\"a\"), r.match(\"b\")]",
      "[\"cannot create blob\", true, false]"},
    {"class S (stream) {}\nlet s = S()\nreturn [caught(@() blob.constructor.call(s, 4)), caught(@() s.len())]",
      "[\"cannot create blob\", \"the stream is invalid\"]"},
    {"return [caught(@() blob.constructor.call({}, 4)), caught(@() blob.constructor.call(null, 4))]",
      "[\"cannot create blob\", \"cannot create blob\"]"},
    // Asked before any memory: a size no machine holds is refused the same way.
    {"let r = regexp(\"a\")\nreturn [caught(@() blob.constructor.call(r, 0x7FFFFFFF)), r.match(\"a\")]",
      "[\"cannot create blob\", true]"},
    // A file made on a blob: its buffer stays, and the path is not opened (a "w" mode would empty it).
    {"let b = blob(16)\nlet e = caught(@() file.constructor.call(b, path, \"w\"))\nb.resize(100)\nb[99] = 7\n"
     "return [e, b.len(), b[99], file(path, \"rb\").len()]",
      "[\"cannot create file instance\", 100, 7, 10]"},
    {"let r = regexp(\"a\")\nreturn [caught(@() file.constructor.call(r, path, \"r\")), r.match(\"a\")]",
      "[\"cannot create file instance\", true]"},
    // A regexp made on a stream.
    {"let b = blob(4)\nb[0] = 9\nreturn [caught(@() regexp.constructor.call(b, \"a\")), b[0], b.len()]",
      "[\"invalid type tag\", 9, 4]"},
    // A constructor called again keeps the object the instance has.
    {"let b = blob(4)\nb[0] = 7\nreturn [caught(@() b.constructor(16)), b.len(), b[0]]", "[\"cannot create blob\", 4, 7]"},
    {"let f = file(path, \"rb\")\nf.readn('b')\nlet e = caught(@() f.constructor(path, \"w\"))\n"
     "return [e, f.readn('b'), file(path, \"rb\").len()]",
      "[\"cannot create file instance\", 49, 10]"},
    {"let r = regexp(\"a\")\nreturn [caught(@() r.constructor(\"b\")), r.match(\"a\"), r.match(\"b\")]",
      "[\"invalid regexp object\", true, false]"},
    // A script class extending blob still constructs its base; clone still makes a separate blob.
    {"class B (blob) { constructor() { base.constructor(3) } }\nlet b = B()\nlet c = clone b\nc[0] = 1\n"
     "return [b.len(), c.len(), b[0], c[0], caught(@() blob.constructor.call(b, 5))]",
      "[3, 3, 0, 1, \"cannot create blob\"]"},
    {"class F (file) { constructor(p) { base.constructor(p, \"rb\") } }\nreturn F(path).readn('b')", "48"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(run(std::string(PRELUDE) + c.script), c.result) << c.script;
}

TEST_F(SqStdConstructors, AConstructorInsideAStreamMethodLeavesItsStreamInPlace)
{
  // The serializer calls __getstate and __setstate while it holds the stream: a constructor called there on
  // the stream is refused, and the method goes on with the buffer it had.
  EXPECT_EQ(run(std::string(PRELUDE) +
                "let b = blob(0)\nlet errors = []\n"
                "class C { function __getstate() { errors.append(caught(@() b.constructor(100000))); return {} }\n"
                "  function __setstate(s) { errors.append(caught(@() b.constructor(100000))) } }\n"
                "b.writeobject([1, C(), \"tail\"], {C})\nlet len = b.len()\nb.seek(0)\n"
                "let back = b.readobject({C})\nreturn [errors, len == b.len(), back[2]]"),
    "[[\"cannot create blob\", \"cannot create blob\"], true, \"tail\"]");
}
} // namespace
