// The serialized form of script values: the byte fixtures both ways, every reader message from hostile
// bytes, every writer message, the class protocol, several values in one stream, streams that refuse bytes.
#include "serializer_cases.h"
#include "sqstd_test_fixture.h"
#include <sqstdlib/sqstdblobimpl.h>
#include <sqstdlib/sqstdserialize.h>
#include <sqapi.h>

namespace
{
// A class with a saved state, and the classes table the cases pass.
const char *const PRELUDE = R"(
class P {
  x = 0
  y = 0
  constructor(a = 0, b = 0) { this.x = a; this.y = b }
  function __getstate() { return [this.x, this.y] }
  function __setstate(s) { this.x = s[0]; this.y = s[1] }
}
let CL = {P = P}
)";

// Steps three characters at a time, two digits and a separator, so "EA 01 FA" is read at offsets
// 0, 3 and 6. Empty text gives no bytes, and std::stoul throws on text that isn't hex.
std::vector<uint8_t> from_hex(const std::string &hex)
{
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size() + 1 && i < hex.size(); i += 3)
    out.push_back(uint8_t(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// unhex(text): a blob of the bytes written in hex ("EA 01 FA").
SQInteger unhex(HSRAVODIZVM v)
{
  // Slot 1 holds the call's this, so the text is in slot 2.
  const char *text = nullptr;
  sq_getstring(v, 2, &text);
  const std::vector<uint8_t> bytes = from_hex(text);
  uint8_t *p = static_cast<uint8_t *>(sqstd_createblob(v, SQInteger(bytes.size())));
  if (!p)
    return sq_throwerror(v, "no blob");
  // The bytes are copied straight into the blob's memory and not written through the stream, so
  // scripts can call readobject on the result without a seek. The blob is left on top of the
  // stack, which is what returning 1 hands back.
  std::copy(bytes.begin(), bytes.end(), p);
  return 1;
}

// Holds the helpers that turn a value or a byte string into a script, run it and return the
// rendered result. A script error comes back as text starting with "error: ", so the same helpers
// serve the good cases and the failing ones.
class SqStdSerializer : public SqStdFixture
{
protected:
  void SetUp() override
  {
    SqStdFixture::SetUp();
    useStdLibs();
    bind("unhex", &unhex);
  }
  // The prelude is compiled again with each body, so P and CL exist in every script but are new
  // objects each time.
  std::string run(const std::string &body) { return runSource(PRELUDE + body, "serial.nut"); }
  // The bytes hex(...) renders for the value written with the classes.
  std::string written(const std::string &value, const char *classes = "CL")
  {
    // Both value and classes are pasted in as script expressions, so a test can pass "null" or a
    // table literal in place of CL.
    return run("let b = blob(); b.writeobject(" + value + ", " + classes + "); return hex(b)");
  }
  std::string readHex(const std::string &hex, const char *classes = "CL")
  {
    return run("return unhex(\"" + hex + "\").readobject(" + classes + ")");
  }
};

// Gives a string the form in which runSource renders it. Nothing is escaped, which is enough for
// the hex text compared here.
std::string quoted(const std::string &s) { return "\"" + s + "\""; }

TEST_F(SqStdSerializer, FixturesBothWays)
{
  for (const SerializedCase &c : SERIALIZED_CASES)
  {
    EXPECT_EQ(written(c.value), quoted(c.hex)) << c.value;
    // Read back and written again, the same bytes.
    std::string both = "[";
    both += quoted(c.hex);
    both += ", 1]";
    // The 1 expected from eos() shows that the reader took the whole form, end marker included,
    // and stopped there.
    EXPECT_EQ(run(std::string("let b = unhex(\"") + c.hex + "\"); let r = blob(); r.writeobject(b.readobject(CL), CL); "
                  "return [hex(r), b.eos()]"),
      both)
      << c.value;
  }
  EXPECT_EQ(readHex("EA 32 FA"), "0f");
  // Negative zero is written in the short form of zero, so its sign is lost: the bits read back
  // are 0, not 0x80000000.
  EXPECT_EQ(run("let b = blob(); b.writeobject(-0.0); b.seek(0); let f = b.readobject(); return [hex(b), castf2i(f)]"),
    "[\"EA 32 FA\", 0]");
  // So too as a table's key; a table with both -0.0 and 0.0 as keys reads back with one pair.
  EXPECT_EQ(run("let b = blob(); b.writeobject({[-0.0] = 1}); b.writeobject({[-0.0] = 1, [0.0] = 2}); b.seek(0); "
                "let r = b.readobject(); let both = b.readobject(); "
                "return [hex(b).slice(0, 17), castf2i(r.keys()[0]), r[0.0], both.len()]"),
    "[\"EA 61 01 32 22 FA\", 0, 1, 1]");
  // The second instance names its class by index 0 instead of repeating the name. Sharing that
  // entry must not share the object, so the two must differ and hold their own states, 1, 2 and 3,
  // 4.
  EXPECT_EQ(run("let b = unhex(\"EA 51 02 7F 01 50 51 02 22 23 70 00 51 02 24 03 24 04 FA\"); let r = b.readobject(CL); "
                "return [r[0] instanceof P, r[0].x, r[0].y, r[1].x, r[1].y, r[0] != r[1]]"),
    "[true, 1, 2, 3, 4, true]");
  // The eight bytes are 1.5 as a 64-bit float, low byte first; the reader narrows it to the
  // script's 32-bit float.
  EXPECT_EQ(readHex("EA 37 00 00 00 00 00 00 F8 3F FA"), "1.5f");
  EXPECT_EQ(readHex("EA 61 02 41 01 61 22 44 00 23 FA"), "{\"a\": 2}"); // a key read twice keeps the later value
}

TEST_F(SqStdSerializer, LongerForms)
{
  // The length is stored low byte first: 300 is 0x12C, hence 2C 01 00 00. Slicing 17 characters
  // keeps six bytes, as each takes three characters except the last.
  EXPECT_EQ(run("let b = blob(); b.writeobject(array(300, 1)); return hex(b).slice(0, 17)"), quoted("EA 52 2C 01 00 00"));
  // Joining 257 empty strings leaves just the 256 separators, a string one longer than a single
  // length byte can hold. The next case does the same one past the two-byte limit, with 65536.
  EXPECT_EQ(run("let b = blob(); b.writeobject(\"x\".join(array(257, \"\"))); return hex(b).slice(0, 11)"),
    quoted("EA 42 00 01"));
  EXPECT_EQ(run("let b = blob(); b.writeobject(\"x\".join(array(65537, \"\"))); return hex(b).slice(0, 17)"),
    quoted("EA 43 00 00 01 00"));
  // The 257th distinct string is referred to with a 2-byte index, the first one still with one byte.
  EXPECT_EQ(run("let a = []; for (local i = 0; i < 257; i++) a.append($\"s{i}\"); a.append(\"s256\"); a.append(\"s0\"); "
                "let b = blob(); b.writeobject(a); b.seek(0); let r = b.readobject(); "
                "let h = hex(b); return [h.slice(h.len() - 17), r[257], r[258], r.len()]"),
    "[\"45 00 01 44 00 FA\", \"s256\", \"s0\", 259]");
  // NaN never equals itself, so the value read back is compared by its bits.
  EXPECT_EQ(run("let b = blob(); let nan = castf2i(0x7FC00000); b.writeobject(casti2f(0x7FC00000)); b.seek(0); "
                "let f = b.readobject(); return [hex(b), castf2i(f) == 0x7FC00000]"),
    "[\"EA 36 00 00 C0 7F FA\", true]");
  // Several values one after another, each with its own markers and indices.
  EXPECT_EQ(run("let b = blob(); b.writeobject(\"a\"); b.writeobject([\"a\", P(1, 1)], CL); b.writeobject(P(2, 2), CL); "
                "let h = hex(b); b.seek(0); let r = [b.readobject(), b.readobject(CL)[0], b.readobject(CL).x, b.eos()]; "
                "return [h, r]"),
    "[\"EA 41 01 61 FA EA 51 02 41 01 61 7F 01 50 51 02 22 22 FA EA 7F 01 50 51 02 23 23 FA\", "
    "[\"a\", \"a\", 2, 1]]");
}

// The message is kept without the "error: " prefix, which the comparing loop adds.
struct Hostile
{
  std::string hex;
  const char *message;
};

// Containers carry a count and no closing byte, so repeating the opening is enough: nested("51
// 01", 2, "01") gives "EA 51 01 51 01 01 FA".
std::string nested(const char *open, int depth, const char *inner)
{
  std::string s = "EA";
  for (int i = 0; i < depth; i++)
    s += std::string(" ") + open;
  return s + " " + inner + " FA";
}

TEST_F(SqStdSerializer, EveryReaderMessage)
{
  // The size cases sit on both sides of a limit. 00 00 00 05 is 83886080 and is refused as too
  // large; FF FF FF 04 is one less and gets past that check, then fails because the data runs out.
  // In the last row, substr(3) drops the inner start marker so that 101 tables sit inside 100
  // arrays: both kinds count towards one depth, 201 in all.
  const Hostile cases[] = {
    {"", "Unexpected end of data during deserialization"},
    {"EB 01 FA", "Invalid start marker during deserialization"},
    {"EA 01", "Unexpected end of data during deserialization"},
    {"EA 01 FB", "Invalid end marker during deserialization"},
    {"EA 28 FA", "Invalid integer type during deserialization"},
    {"EA 2F FA", "Invalid integer type during deserialization"},
    {"EA 38 FA", "Invalid float type during deserialization"},
    {"EA 47 FA", "Invalid string type during deserialization"},
    {"EA 4F FA", "Invalid string type during deserialization"},
    {"EA 53 FA", "Invalid array type during deserialization"},
    {"EA 63 FA", "Invalid table type during deserialization"},
    {"EA 00 FA", "Unsupported object type during deserialization"},
    {"EA 02 FA", "Unsupported object type during deserialization"},
    {"EA 0F FA", "Unsupported object type during deserialization"},
    {"EA 12 FA", "Unsupported object type during deserialization"},
    {"EA 1F FA", "Unsupported object type during deserialization"},
    {"EA 80 FA", "Unsupported object type during deserialization"},
    {"EA FF FA", "Unsupported object type during deserialization"},
    {"EA 43 00 00 00 05", "String too large during deserialization"},
    {"EA 43 FF FF FF 04 61", "Unexpected end of data during deserialization"},
    {"EA 42 FF FF 61", "Unexpected end of data during deserialization"},
    {"EA 41 05 61 61", "Unexpected end of data during deserialization"},
    {"EA 52 00 00 00 05", "Array too large during deserialization"},
    {"EA 52 FF FF FF 04 01", "Unexpected end of data during deserialization"},
    {"EA 51 05 01 01 01", "Unexpected end of data during deserialization"},
    {"EA 62 00 00 00 05", "Table too large during deserialization"},
    {"EA 62 FF FF FF 04 01 01", "Unexpected end of data during deserialization"},
    {"EA 61 03 22 22 22 22 FA", "Unexpected end of data during deserialization"},
    {"EA 44 00 FA", "String index out of bounds during deserialization"},
    {"EA 51 02 41 01 61 45 01 00 FA", "String index out of bounds during deserialization"},
    {"EA 46 00 00 00 80 FA", "String index out of bounds during deserialization"},
    {"EA 70 00 01 FA", "Class index out of bounds during deserialization"},
    {"EA 51 02 7F 01 50 51 02 22 22 7E FF 50 FA", "Class index out of bounds during deserialization"},
    {nested("51 01", 201, "01"), "Maximum deserialization depth exceeded"},
    {nested("61 01 22", 201, "01"), "Maximum deserialization depth exceeded"},
    {nested("51 01", 100, nested("61 01 22", 101, "01").substr(3).c_str()), "Maximum deserialization depth exceeded"},
  };
  for (const Hostile &c : cases)
    EXPECT_EQ(readHex(c.hex), std::string("error: ") + c.message) << c.hex;
  // Without a classes table, an instance that carries its class name fails with a message of its
  // own. The next three cases do pass a table, and there a missing name and an entry that isn't a
  // class give the same error.
  EXPECT_EQ(readHex("EA 7F 01 50 50 FA", "null"),
    "error: Instance found during deserialization, but available classes not set or not a table");
  EXPECT_EQ(readHex("EA 7F 01 50 50 FA", "{}"), "error: Class not found in available classes during deserialization");
  EXPECT_EQ(readHex("EA 7F 01 50 50 FA", "{P = 5}"), "error: Class not found in available classes during deserialization");
  EXPECT_EQ(readHex("EA 7F 01 50 50 FA", "{P = {}}"), "error: Class not found in available classes during deserialization");
  // No class has been named yet, so index 0 is already out of range. That error comes first, even
  // though the classes are null as well.
  EXPECT_EQ(readHex("EA 70 00 50 FA", "null"), "error: Class index out of bounds during deserialization");
  // 200 levels read, as they are written.
  EXPECT_EQ(run("let b = unhex(\"" + nested("51 01", 200, "01") + "\"); local a = b.readobject(); local n = 0; "
                "while (type(a) == \"array\") { a = a[0]; n++ } return n"),
    "200");
}

TEST_F(SqStdSerializer, EveryFixtureCutShort)
{
  for (const SerializedCase &c : SERIALIZED_CASES)
  {
    const std::string hex = c.hex;
    // Here cut is a character offset, three per byte, and the loop ends one byte short of the full
    // form. For "EA 01 FA" the offsets 0, 3 and 6 give "", "EA" and "EA 01".
    for (size_t cut = 0; cut + 3 <= hex.size() + 1; cut += 3)
    {
      const std::string part = cut ? hex.substr(0, cut - 1) : "";
      // Every prefix must report missing data and no other error, so the reader has to notice the
      // end before it judges a value or a marker.
      EXPECT_EQ(readHex(part), "error: Unexpected end of data during deserialization") << c.value << " cut to " << part;
    }
  }
  // The reader leaves exactly one slot in every case.
  EXPECT_EQ(run("let b = unhex(\"EA 51 03 22\"); local r = null; try r = b.readobject() catch (e) r = e; return r"),
    "\"Unexpected end of data during deserialization\"");
}

TEST_F(SqStdSerializer, EveryWriterMessage)
{
  // The class is looked up in the table before its methods are examined: the last row has a
  // __getstate but is still refused, because CL doesn't list it.
  const std::pair<std::string, std::string> cases[] = {
    {"function() {}", "Unsupported object type for serialization"},
    {"P", "Unsupported object type for serialization"},
    {"newthread(function() {})", "Unsupported object type for serialization"},
    {"print", "Unsupported object type for serialization"},
    {"P(1, 2).weakref()", "Unsupported object type for serialization"},
    {"blob(1)", "Unsupported class for serialization"},
    {"(class { function __getstate() { return 1 } })()", "Unsupported class for serialization"},
  };
  for (const auto &[value, message] : cases)
    EXPECT_EQ(written(value), "error: " + message) << value;
  EXPECT_EQ(written("P(1, 2)", "null"), "error: Unsupported class for serialization");
  // Once the class is found, __getstate must exist, then be a closure, then return without
  // throwing. These three cases fail at one stage each.
  EXPECT_EQ(run("class Q {}; let b = blob(); b.writeobject(Q(), {Q = Q})"),
    "error: Instance must have __getstate method for serialization");
  EXPECT_EQ(run("class Q { __getstate = 5 }; let b = blob(); b.writeobject(Q(), {Q = Q})"),
    "error: Instance method __getstate must be a closure");
  // The script's own "no" doesn't reach the caller; the writer's fixed message takes its place.
  EXPECT_EQ(run("class Q { function __getstate() { throw \"no\" } }; let b = blob(); b.writeobject(Q(), {Q = Q})"),
    "error: Failed to call __getstate method");
  // 200 levels are written, 201 are not; a table that holds itself stops at the limit.
  EXPECT_EQ(run("local a = 1; for (local i = 0; i < 200; i++) a = [a]; let b = blob(); b.writeobject(a); return b.len()"),
    "403");
  // One level more than the case above, whose 403 bytes are two for each of the 200 arrays, one
  // for the innermost 1 and one for each marker.
  EXPECT_EQ(run("local a = 1; for (local i = 0; i < 201; i++) a = [a]; let b = blob(); b.writeobject(a)"),
    "error: Maximum serialization depth exceeded");
  EXPECT_EQ(run("let t = {}; t.me <- t; let b = blob(); b.writeobject(t)"), "error: Maximum serialization depth exceeded");
  // The state is the instance itself, so writing it asks for the state again without end. States
  // count towards the depth as well, and that is what stops it.
  EXPECT_EQ(run("class Q { function __getstate() { return this } }; let b = blob(); b.writeobject(Q(), {Q = Q})"),
    "error: Maximum serialization depth exceeded");
  // The bytes before the failure stay in the stream, without an end marker.
  EXPECT_EQ(run("let b = blob(); try b.writeobject({a = print}) catch (e) {}; return hex(b)"), quoted("EA 61 01 41 01 61"));
}

TEST_F(SqStdSerializer, ClassNamesAndCounts)
{
  // The name's length is stored in one byte, so 255 characters fit and 256 don't.
  const std::string longName(256, 'n'), fitting(255, 'n');
  EXPECT_EQ(run("let cl = {}; cl[\"" + longName + "\"] <- P; let b = blob(); b.writeobject(P(), cl)"),
    "error: Class name too long for serialization");
  // The 265 bytes are the two markers, three bytes for the class form, its length and the array
  // form, the array's count, 255 for the name and two for each of the numbers 5 and 6.
  EXPECT_EQ(run("let cl = {}; cl[\"" + fitting + "\"] <- P; let b = blob(); b.writeobject(P(5, 6), cl); b.seek(0); "
                "let r = b.readobject(cl); return [b.len(), r.x, r.y]"),
    "[265, 5, 6]");
  // 3838 classes fit in one value, the 3839th does not.
  const std::string many = "let cl = {}; let a = []; for (local i = 0; i < N; i++) { "
                           "let C = class { function __getstate() { return null } function __setstate(_s) {} }; "
                           "cl[$\"C{i}\"] <- C; a.append(C()) } let b = blob(); ";
  // Fills in the class count on a fresh copy of the template. The search is for "N;" but only one
  // character is replaced, so the semicolon of the loop header stays.
  auto with = [&](int n, const std::string &tail) {
    std::string src = many;
    src.replace(src.find("N;"), 1, std::to_string(n));
    return run(src + tail);
  };
  // The class literal is evaluated on each pass of the loop, so every element has a class of its
  // own and uses up a new index. The largest count is also read back, to show that the reader
  // accepts every index the writer can produce.
  EXPECT_EQ(with(3838, "b.writeobject(a, cl); b.seek(0); return b.readobject(cl).len()"), "3838");
  EXPECT_EQ(with(3839, "b.writeobject(a, cl)"), "error: Too many different classes for serialization");
}

TEST_F(SqStdSerializer, ClassProtocolOnRead)
{
  // The reader creates the instance by calling the constructor with no arguments, so each named
  // parameter needs a default; a bare ... is fine, but a required parameter before it is not. The
  // state arrives afterwards through __setstate, whose own errors are replaced by a fixed message.
  const std::pair<std::string, std::string> cases[] = {
    {"class Q { constructor(a) {} function __setstate(_s) {} }",
      "error: Class constructor must accept call with all default arguments during deserialization"},
    {"class Q { constructor(a, b = 1) {} function __setstate(_s) {} }",
      "error: Class constructor must accept call with all default arguments during deserialization"},
    {"class Q { constructor(a = 0, b = 1) {} function __setstate(_s) {} }", "true"},
    {"class Q { constructor(...) {} function __setstate(_s) {} }", "true"},
    {"class Q { constructor(a, ...) {} function __setstate(_s) {} }",
      "error: Class constructor must accept call with all default arguments during deserialization"},
    {"class Q {}", "error: Class must have __setstate method for deserialization"},
    {"class Q { __setstate = 3 }", "error: Class method __setstate must be a closure"},
    {"class Q { function __setstate(_s) { throw \"no\" } }", "error: Failed to call __setstate method"},
    {"class Q { constructor() { throw \"no\" } function __setstate(_s) {} }",
      "error: Failed to instantiate class during deserialization"},
    {"class Q { v = 0; function __setstate(s, classes) { this.v = s * 10 + classes.len() } }", "true"},
  };
  // The bytes hold an instance of a class named Q with the state 1. Each declaration supplies a
  // different Q under that name, so the outcome depends on the class and not on the data. Further
  // down, 21 comes from two classes at writing and one at reading: 2 * 10 + 1.
  for (const auto &[decl, expected] : cases)
    EXPECT_EQ(run(decl + "; return unhex(\"EA 7F 01 51 22 FA\").readobject({Q = Q, P = P}) instanceof Q"), expected)
      << decl;
  // With three parameters __setstate gets the classes; with two __getstate does.
  EXPECT_EQ(run("class Q { v = 0; function __getstate(classes) { return classes.len() } "
                "function __setstate(s, classes) { this.v = s * 10 + classes.len() } }; let b = blob(); "
                "b.writeobject(Q(), {Q = Q, P = P}); b.seek(0); return b.readobject({Q = Q}).v"),
    "21");
  // A class whose constructor needs an argument is written, but not read.
  EXPECT_EQ(run("class Q { constructor(_a) {} function __getstate() { return 1 } function __setstate(_s) {} }; "
                "let b = blob(); b.writeobject(Q(1), {Q = Q}); b.seek(0); b.readobject({Q = Q})"),
    "error: Class constructor must accept call with all default arguments during deserialization");
}

// A stream that takes only `room` bytes.
class RefusingStream : public SQStream
{
public:
  explicit RefusingStream(SQInteger room) : room(room) {}
  // Returning 0 makes the stream look ended from the first byte, which the last case in
  // NativeCallers relies on.
  SQInteger Read(void *, SQInteger) override { return 0; }
  // Takes what still fits and reports the shorter count, as a full device would. With room for 3,
  // a write of 5 returns 3 and later ones return 0, so a writer that ignores the count would miss
  // the failure.
  SQInteger Write(const void *, SQInteger size) override
  {
    const SQInteger n = size < room ? size : room;
    room -= n;
    written += n;
    return n;
  }
  SQInteger Flush() override { return 0; }
  SQInteger Tell() override { return written; }
  SQInteger Len() override { return written; }
  SQInteger Seek(SQInteger, SQInteger) override { return -1; }
  bool IsValid() override { return true; }
  bool EOS() override { return true; }

  SQInteger room, written = 0;
};

TEST_F(SqStdSerializer, NativeCallers)
{
  // In this value 14 bytes come before the instance, more than the largest room tried below, so
  // each of those writes fails before any class is looked up.
  const SQObjectPtr value = evalSource(std::string(PRELUDE) + "return [1, \"abc\", {k = P(1, 2)}]");
  const SQObjectPtr classes = evalSource(std::string(PRELUDE) + "return CL");
  for (SQInteger room : {0, 1, 3, 6, 12})
  {
    RefusingStream s(room);
    // The error is pushed onto the VM stack to be rendered, so the height is saved here and
    // restored after each room; otherwise every round would leave entries behind.
    const SQInteger top = sq_gettop(v);
    EXPECT_TRUE(SQ_FAILED(sqstd_serialize_object_to_stream(v, &s, value, classes))) << room;
    sq_getlasterror(v);
    EXPECT_EQ(render(v->Top()), "\"io error\"") << room;
    sq_settop(v, top);
  }
  // Classes that are not a table are refused at the first instance.
  SQBlob blob(ctx, 0);
  // The classes argument isn't checked up front: a plain integer is written even though 5 is no
  // table. The same argument fails on the next line, where the value holds an instance.
  EXPECT_TRUE(SQ_SUCCEEDED(sqstd_serialize_object_to_stream(v, &blob, SQObjectPtr(SQInteger(5)), SQObjectPtr(SQInteger(5)))));
  EXPECT_TRUE(SQ_FAILED(sqstd_serialize_object_to_stream(v, &blob, value, SQObjectPtr(SQInteger(5)))));
  sq_getlasterror(v);
  EXPECT_EQ(render(v->Top()), "\"Available classes must be a table (class_name -> class)\"");
  v->Pop();
  // A stream that gives nothing back: the reader's message, and one slot on the stack.
  RefusingStream empty(0);
  // A failed read leaves one slot above the saved height, so a native caller has to drop it, as
  // the sq_settop below does.
  const SQInteger top = sq_gettop(v);
  EXPECT_TRUE(SQ_FAILED(sqstd_deserialize_object_from_stream(v, &empty, classes)));
  EXPECT_EQ(sq_gettop(v), top + 1);
  sq_settop(v, top);
}
} // namespace
