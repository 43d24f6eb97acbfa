// The VM's error texts: value descriptions (the 58-byte cut), index, comparison, metamethod and parameter
// type errors, and the cut of a long formatted message.
#include "testlib/vm_fixture.h"
#include <sqtable.h>

class VmRaise : public VmFixture
{
protected:
  std::string lastError() const
  {
    // _stringval may be used only on a string, and the last error can be any value. The
    // placeholder makes a text comparison fail readably when it is not one.
    return sq_type(v->_lasterror) == OT_STRING ? std::string(_stringval(v->_lasterror)) : std::string("<not a string>");
  }
};

TEST_F(VmRaise, ValueDescriptions)
{
  // The two lengths sit on either side of the cut: 58 bytes stay whole, while 59 keep the first 58
  // and gain three dots.
  const std::string s58(58, 'a'), s59(59, 'b');
  // Strings and numbers are described by value and type, whereas null, bool and table give just
  // the type name without quotes.
  struct Case
  {
    SQObjectPtr value;
    std::string text;
  } cases[] = {
    {str("x"), "'x' (type='string')"},
    {str(s58.c_str()), "'" + s58 + "' (type='string')"},
    {str(s59.c_str()), "'" + std::string(58, 'b') + "...' (type='string')"},
    {SQObjectPtr(SQInteger(-42)), "'-42' (type='integer')"},
    {SQObjectPtr(SQFloat(1.5f)), "'1.5' (type='float')"},
    {SQObjectPtr(), "null"},
    {SQObjectPtr(true), "bool"},
    {SQObjectPtr(SQTable::Create(ss, 0)), "table"},
  };
  for (const Case &c : cases)
  {
    const SQObjectPtr d = v->PrintObjVal(c.value);
    ASSERT_EQ(sq_type(d), OT_STRING);
    EXPECT_EQ(std::string(_stringval(d)), c.text);
  }
}

TEST_F(VmRaise, IndexAndCompareErrors)
{
  v->Raise_IdxError(str("x"));
  EXPECT_EQ(lastError(), "the index 'x' (type='string') does not exist");
  // A key of 70 bytes shows that the index error uses the same shortened description as
  // PrintObjVal.
  const std::string key70(70, 'k');
  v->Raise_IdxError(str(key70.c_str()));
  EXPECT_EQ(lastError(), "the index '" + std::string(58, 'k') + "...' (type='string') does not exist");
  v->Raise_IdxError(SQObjectPtr(SQInteger(3)));
  EXPECT_EQ(lastError(), "the index '3' (type='integer') does not exist");
  v->Raise_CompareError(SQObjectPtr(SQInteger(1)), SQObjectPtr(SQTable::Create(ss, 0)));
  EXPECT_EQ(lastError(), "comparison between '1' (type='integer') and table");
}

TEST_F(VmRaise, MetamethodErrorQuotesTheLastError)
{
  // The old error is quoted inside the new one, so it has to be set before the call and is
  // replaced by it. A string goes in as it stands; another value, such as 7, goes in as its
  // description.
  v->_lasterror = str("boom");
  v->Raise_MetamethodError("_get");
  EXPECT_EQ(lastError(), "Error in '_get' metamethod: boom");
  v->_lasterror = SQObjectPtr(SQInteger(7));
  v->Raise_MetamethodError("_set");
  EXPECT_EQ(lastError(), "Error in '_set' metamethod: '7' (type='integer')");
}

TEST_F(VmRaise, ParamTypeErrorListsTheMaskBits)
{
  // Each named bit adds its type name without merging repeats, so both closure kinds give
  // "function|function". Weakref and outer bits add nothing, which leaves an empty list when no
  // other bit is set. A null or empty function name becomes <unknown>.
  struct Case
  {
    SQInteger mask;
    const char *fname;
    const char *expected;
  } cases[] = {
    {_RT_INTEGER | _RT_FLOAT, "f", "parameter 2 of 'f' has an invalid type 'string' ; expected: 'integer|float'"},
    {_RT_CLOSURE | _RT_NATIVECLOSURE, "g", "parameter 2 of 'g' has an invalid type 'string' ; expected: 'function|function'"},
    {_RT_NULL | _RT_USERDATA | _RT_USERPOINTER, nullptr,
      "parameter 2 of '<unknown>' has an invalid type 'string' ; expected: 'null|userdata|userdata'"},
    {_RT_INSTANCE | _RT_WEAKREF | _RT_OUTER, "", "parameter 2 of '<unknown>' has an invalid type 'string' ; expected: 'instance'"},
    {_RT_WEAKREF, "h", "parameter 2 of 'h' has an invalid type 'string' ; expected: ''"},
  };
  for (const Case &c : cases)
  {
    v->Raise_ParamTypeError(2, c.mask, OT_STRING, c.fname);
    EXPECT_EQ(lastError(), c.expected);
  }
}

TEST_F(VmRaise, LongMessagesAreCut)
{
  const std::string arg(1000, 'z');
  v->Raise_Error("<%s>", arg.c_str());
  // The whole text would be 1002 characters. The limit is the length of the format plus 256, less
  // one for the terminator: 4 + 256 - 1 = 259.
  EXPECT_EQ(lastError().size(), strlen("<%s>") + 256 - 1);
  EXPECT_EQ(lastError().substr(0, 3), "<zz");
  // The object overload stores the value unchanged, so an integer stays an integer and is not
  // turned into text.
  v->Raise_Error(str("a value"));
  EXPECT_EQ(lastError(), "a value");
  v->Raise_Error(SQObjectPtr(SQInteger(5)));
  EXPECT_EQ(sq_type(v->_lasterror), OT_INTEGER);
}
