/*
 * Checks the parser of function type declarations against its stringifier and against exact error
 * reports. A declaration string goes through a VM fixture into an SQFunctionType, and on success
 * that record is at once turned back into text, so a single parse call yields either the record
 * and its text or the message and position of the failure. The tests look in turn at the record's
 * fields, the normal form of the text, refused declarations and the length limit of the text.
 */
#include <gtest/gtest.h>
#include <sqstring.h>
#include <sqtypeparser.h>
#include <vm_fixture.h>

namespace
{
class TypeNamesDecl : public VmFixture
{
protected:
  struct Parsed
  {
    bool ok;
    std::string message;
    SQInteger pos;
    std::string text; // stringified when ok
  };

  // The caller owns ft and can inspect its fields afterwards. A refused declaration leaves text
  // empty, an accepted one leaves message empty.
  Parsed parse(const char *decl, SQFunctionType &ft)
  {
    Parsed r{false, "", 0, ""};
    SQObjectPtr message;
    r.ok = sq_parse_function_type_string(v, decl, ft, r.pos, message);
    if (!r.ok)
      r.message = str(message);
    if (r.ok)
    {
      SQObjectPtr s = sq_stringify_function_type(v, ft);
      r.text.assign(_stringval(s), size_t(_string(s)->_len));
    }
    return r;
  }
  Parsed parse(const char *decl)
  {
    SQFunctionType ft(ss);
    return parse(decl, ft);
  }
  // A null object becomes <null>, so that a missing default can be compared as text.
  static std::string str(const SQObjectPtr &o)
  {
    return sq_type(o) == OT_STRING ? std::string(_stringval(o), size_t(_string(o)->_len)) : "<null>";
  }
};

TEST_F(TypeNamesDecl, RecordFields)
{
  SQFunctionType a(ss);
  Parsed r = parse("instance.getState(): string", a);
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_EQ(str(a.functionName), "getState");
  EXPECT_EQ(a.objectTypeMask, 0x8000u);
  EXPECT_EQ(a.returnTypeMask, 0x10u);
  EXPECT_EQ(a.argNames.size(), 0u);
  EXPECT_EQ(a.requiredArgs, 0);
  EXPECT_EQ(r.text, "instance.getState(): string");

  SQFunctionType b(ss);
  r = parse("pure fastcall swap2(val: number): int", b);
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_TRUE(b.pure);
  EXPECT_TRUE(b.fastcall);
  EXPECT_FALSE(b.nodiscard);
  ASSERT_EQ(b.argNames.size(), 1u);
  EXPECT_EQ(str(b.argNames[0]), "val");
  // Masks combine by bits: int is 0x2 and number is 0x6, the same as int|float. Without an object
  // type, the object mask has all bits set.
  EXPECT_EQ(b.argTypeMask[0], 0x6u);
  EXPECT_EQ(b.returnTypeMask, 0x2u);
  EXPECT_EQ(b.requiredArgs, 1);
  EXPECT_EQ(b.objectTypeMask, 0xFFFFFFFFu);

  SQFunctionType c(ss);
  // Commas inside brackets and quotes belong to the default value. b and c have defaults, so one
  // argument is required and the text puts both in a single optional block.
  r = parse("f(a, b = [1, (2)], c = 'x,y')", c);
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_EQ(str(c.defaultValues[0]), "<null>");
  EXPECT_EQ(str(c.defaultValues[1]), "[1, (2)]");
  EXPECT_EQ(str(c.defaultValues[2]), "'x,y'");
  EXPECT_EQ(c.requiredArgs, 1);
  EXPECT_EQ(r.text, "f(a, [b = [1, (2)], c = 'x,y'])");

  SQFunctionType d(ss);
  // The default runs up to the closing bracket, trailing blank included.
  ASSERT_TRUE(parse("f(a = 1 )", d).ok);
  EXPECT_EQ(str(d.defaultValues[0]), "1 ");

  SQFunctionType e(ss);
  // The ellipsis is no named argument; its mask is kept apart, with all bits set when no type is
  // given.
  ASSERT_TRUE(parse("f(...: int|float)", e).ok);
  EXPECT_EQ(e.argNames.size(), 0u);
  EXPECT_EQ(e.ellipsisArgTypeMask, 0x6u);

  SQFunctionType g(ss);
  ASSERT_TRUE(parse("f(a, ...)", g).ok);
  EXPECT_EQ(g.requiredArgs, 1);
  EXPECT_EQ(g.ellipsisArgTypeMask, 0xFFFFFFFFu);

  SQFunctionType empty(ss);
  EXPECT_TRUE(sq_type(sq_stringify_function_type(v, empty)) == OT_NULL);
}

struct RoundTrip
{
  const char *decl;
  const char *text;
};

// The text need not equal the input: extra blanks go, int|float is written as number, qualifiers
// take a fixed order, an argument's any is dropped, and arguments with defaults move into an
// optional block.
TEST_F(TypeNamesDecl, Stringified)
{
  const RoundTrip cases[] = {
    {"getlocals([level: int, include_internal: bool]): table", "getlocals([level: int, include_internal: bool]): table"},
    {"f([a, ...])", "f([a], ...)"},
    {"f(...: int|float)", "f(...: number)"},
    {"f(a [b])", "f(a, [b])"},
    {"  nodiscard pure f(x: any): any", "pure nodiscard f(x): any"},
    {"(int|null).g(x: function|null)", "(int|null).g(x: function|null)"},
    {"( string ) . h ( ) : ( bool | null )", "string.h(): bool|null"},
    {"f(a = \"q)\\\"\", b = {x = (1)})", "f([a = \"q)\\\"\", b = {x = (1)}])"},
  };
  for (const RoundTrip &c : cases)
  {
    Parsed r = parse(c.decl);
    ASSERT_TRUE(r.ok) << c.decl << ": " << r.message << " @" << r.pos;
    EXPECT_EQ(r.text, c.text) << c.decl;
  }
}

struct Failure
{
  std::string decl;
  const char *message;
  SQInteger pos;
};

// Positions count from 1: in f(a,, b) the second comma is character 5. An empty message marks a
// row that must parse. The last two rows enclose the depth limit: 38 open brackets pass, and the
// 39th, after the six characters before the brackets, fails at 45.
TEST_F(TypeNamesDecl, Failures)
{
  const Failure cases[] = {
    {"", "Empty function type string", 1},
    {"f(a = 1, b)", "Default value expected after optional argument", 11},
    {"f([a], b)", "Argument after optional block", 8},
    {"f([a, [b]])", "Nested optional blocks are not allowed", 7},
    {"f([a])[", "Unexpected characters after function type string", 7},
    {"f([a] [b])", "Optional block must be the last argument", 7},
    {"f(a,, b)", "Argument expected before ','", 5},
    {"f(a, [, b])", "Argument expected before ','", 7},
    {"f(, a)", "Argument expected before ','", 3},
    {"f(..., a)", "Expected ')' after ellipsis argument", 6},
    {"f(..., ...)", "Expected ')' after ellipsis argument", 6},
    {"f(a = )", "Expected default value after '='", 7},
    {"f(x: integer)", "Invalid type name 'integer', did you mean 'int'?", 13},
    {"f(x: Object)", "Invalid type name 'Object', did you mean 'instance'?", 12},
    {"f(x: foo)", "Invalid type name 'foo'", 9},
    {"f(x: )", "Expected type name", 6},
    {"f(x: (int)", "Unterminated argument list", 11},
    {"f(x: (int int))", "Expected ')' after type list", 11},
    {"f() x", "Unexpected characters after function type string", 5},
    {"f(", "Unterminated argument list", 3},
    {"f(a,", "Unterminated argument list", 5},
    {"f(a", "Expected ':' after argument name", 4},
    {"f(a b)", "Expected ':' after argument name", 5},
    {"f(a: int b)", "Expected ',' or ')'", 10},
    {"f(1)", "Expected argument name", 3},
    {"f(a])", "Unmatched ']'", 4},
    {"f([a)", "Unmatched '['", 5},
    {"1f()", "Expected function name", 1},
    {"f", "Expected '(' after function name", 2},
    {"(int) f()", "Expected '.' after object type", 7},
    {"(int).()", "Expected function name after '.'", 7},
    {"foo.f()", "Invalid type name 'foo'", 4},
    {"int.()", "Expected function name after '.'", 5},
    {"f(a = (1]", "Unmatched ']' in default value", 9},
    {"f(a = [1)", "Unmatched ')' in default value", 9},
    {"f(a = })", "Unmatched '}' in default value", 7},
    {"f(a = (1", "Unfinished default value, unmatched brackets", 9},
    {"f(a = 1", "Unterminated function type string", 8},
    {"f(a =", "Unterminated function type string", 6},
    {"f(a = 'x", "Unterminated function type string", 9},
    {"f(a = 'x\\", "Unterminated string in default value", 10},
    {"f(a = " + std::string(38, '[') + std::string(38, ']') + ")", "", 0},
    {"f(a = " + std::string(39, '[') + std::string(39, ']') + ")", "Default value too complex. Too many nested structures", 45},
  };
  for (const Failure &c : cases)
  {
    Parsed r = parse(c.decl.c_str());
    if (!*c.message)
    {
      EXPECT_TRUE(r.ok) << c.decl << ": " << r.message;
      continue;
    }
    EXPECT_FALSE(r.ok) << c.decl;
    EXPECT_EQ(r.message, c.message) << c.decl;
    EXPECT_EQ(r.pos, c.pos) << c.decl;
  }
}

// The 200 arguments with three-digit numbers take 14 characters each, 2800 together, so the full
// text can't fit. It is cut at 2047, and the parse itself still succeeds.
TEST_F(TypeNamesDecl, LongTextIsCut)
{
  std::string decl = "f(";
  for (int i = 0; i < 300; ++i)
    decl += (i ? ", a" : "a") + std::to_string(i) + ": string";
  decl += ")";
  Parsed r = parse(decl.c_str());
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_EQ(r.text.size(), 2047u);
}
} // namespace
