// `s += t` on a local string that nothing else holds grows the string in place: the results are the same
// interned strings, hashes and tables as when every sum is a new string.
#include "testlib/script_fixture.h"
#include <sqstring.h>
#include <sqtable.h>
#include <string>

namespace
{
struct AppendCase
{
  const char *name;
  const char *src;
  const char *result;
};

const AppendCase appendCases[] = {
  {"appends in a loop", "local s = \"\"\nforeach (w in [\"ab\", \"cd\", \"ef\"]) s += w\nreturn s", "\"abcdef\""},
  {"a text already alive is that string",
    "local t = {abcd = 1}\nlocal s = \"a\"\ns += \"b\"\ns += \"c\"\ns += \"d\"\nreturn [t[s], s]", "[1, \"abcd\"]"},
  {"another holder keeps the old text",
    "local s = \"ab\"\ns += \"c\"\nlocal keep = s\ns += \"d\"\nreturn [keep, s]", "[\"abc\", \"abcd\"]"},
  {"a weak reference sees the old string die",
    "local s = \"ab\"\ns += \"c\"\nlocal w = s.weakref()\ns += \"d\"\nreturn [w.ref(), s]", "[null, \"abcd\"]"},
  {"a string appended to itself", "local s = \"ab\"\ns += \"c\"\ns += s\nreturn s", "\"abcabc\""},
  {"an empty append", "local s = \"ab\"\ns += \"c\"\ns += \"\"\nreturn s", "\"abc\""},
  {"a table key stays as it was",
    "local t = {}\nlocal s = \"ab\"\ns += \"c\"\nt[s] <- 1\ns += \"d\"\nreturn [t?.abc, t?.abcd, s]",
    "[1, null, \"abcd\"]"},
  {"hash of a grown string",
    "local s = \"con\"\ns += \"struc\"\ns += \"tor!\"\nlocal t = \"constructor!\"\nreturn s.hash() == t.hash() && s == t",
    "true"},
  {"a number appended is converted as before", "local s = \"n\"\ns += \"=\"\ns += 42\ns += 1.5\nreturn s",
    "\"n=421.5\""},
  {"null and bool operands are converted as before",
    "local s = \"a\"\ns += null\ns += true\nlocal n = null\nn += \"b\"\nreturn [s, n]", "[\"anulltrue\", \"nullb\"]"},
  // More strings grown at once than wait for their hash: every one is still found by its text.
  {"many grown strings as keys",
    "local a = []\nfor (local i = 0; i < 40; i++) {\n  local s = \"k\"\n  s += i.tostring()\n  s += \"-\"\n  a.append(s)\n}\n"
    "local t = {}\nforeach (i, s in a) t[s] <- i\nlocal found = 0\n"
    "for (local i = 0; i < 40; i++) if (t?[\"k\" + i + \"-\"] == i) found++\nreturn found",
    "40"},
};

// Appends n pieces "x<i>," to one local string; the script returns the string.
std::string long_builder_source(int n)
{
  return "local s = \"\"\nfor (local i = 0; i < " + std::to_string(n) + "; i++) {\n  s += \"x\"\n  s += i.tostring()\n" +
         "  s += \",\"\n}\nreturn s";
}
std::string long_builder_text(int n)
{
  std::string r;
  for (int i = 0; i < n; i++)
    r += "x" + std::to_string(i) + ",";
  return r;
}
} // namespace

class VmStringAppend : public ScriptFixture
{
};

TEST_F(VmStringAppend, Results)
{
  for (const AppendCase &c : appendCases)
    EXPECT_EQ(runSource(c.src, "append.nut"), c.result) << c.name;
}

TEST_F(VmStringAppend, GrownStringIsTheInternedOne)
{
  const int n = 3000; // well past the allocator's small blocks, so the string moves as it grows
  SQObjectPtr built = evalSource(long_builder_source(n));
  ASSERT_EQ(sq_type(built), OT_STRING);
  const std::string text = long_builder_text(n);
  ASSERT_EQ(std::string(_stringval(built), size_t(_string(built)->_len)), text);
  EXPECT_EQ(_stringval(built)[_string(built)->_len], '\0');
  EXPECT_EQ(_string(str(text.data(), SQInteger(text.size()))), _string(built)) << "one string for one text";
  EXPECT_EQ(_string(built)->Hash(), sq_hash_string(text.data(), SQInteger(text.size())));
  // Hashed now: it sits in the bucket of its hash.
  SQStringTable *st = ss->_stringtable;
  bool inBucket = false;
  for (SQString *s = st->_strings[_string(built)->_hash & SQHash(st->_numofslots - 1)]; s; s = s->_next)
    inBucket = inBucket || s == _string(built);
  EXPECT_TRUE(inBucket);
  // A table finds it by a key made from the same bytes elsewhere.
  SQTable *t = SQTable::Create(ss, 0);
  SQObjectPtr held(t);
  t->NewSlot(built, SQObjectPtr(SQInteger(7)));
  SQObjectPtr val;
  EXPECT_TRUE(t->Get(str(text.data(), SQInteger(text.size())), val));
  EXPECT_EQ(sq_type(val), OT_INTEGER);
}

TEST_F(VmStringAppend, TableCountsEveryString)
{
  // A grown string is one string of the table, as the sum it replaces would be.
  SQObjectPtr warm = evalSource(long_builder_source(1));
  const SQInteger before = ss->_stringtable->_slotused;
  SQObjectPtr built = evalSource(long_builder_source(200));
  EXPECT_EQ(ss->_stringtable->_slotused, before + 1) << "the result; the pieces and the old strings are gone";
  const SQInteger withResult = ss->_stringtable->_slotused;
  built.Null();
  EXPECT_EQ(ss->_stringtable->_slotused, withResult - 1);
}
