// The rules of script strings: the hash, interning, the string table's growth, iteration over bytes.
#include "testlib/vm_fixture.h"
#include <sqstring.h>
#include <string>

namespace
{
struct HashCase
{
  std::string bytes;
  SQHash hash;
};

// Expected values worked out by hand from the rule: FNV-1a 64 from the offset basis, bytes from the end with
// step (length / 32) + 1, each byte sign-extended.
const HashCase hashes[] = {
  {"", 0xcbf29ce484222325ull},
  {"a", 0xaf63dc4c8601ec8cull},
  {"abc", 0xf5d902190cdc4623ull}, // taken as c, b, a
  {std::string("\0", 1), 0xaf63bd4c8601b7dfull},
  {std::string("a\0b", 3), 0xffcf471912deca5aull},
  {"\xe9", 0x509c33b379fe2ea4ull}, // 0xE9 enters as 0xFFFFFFFFFFFFFFE9
  {"\x80\xff", 0x08364a07b4eeef6aull},
  {"constructor", 0x9337af2f23c2ce9full},
  {std::string(31, 'a'), 0x03a34eb9f219d186ull},                                       // every byte
  {std::string(32, 'x'), 0x9cc4b3b09f7e6f65ull},                                       // every second byte
  {"0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ", 0xfa5bd87298483facull}, // 62 bytes, step 2
};
} // namespace

// The string table's sizes are counted from empty: nothing interned by the state.
class VmStrings : public VmFixture
{
protected:
  VmStrings() { bareState = true; }
};

TEST_F(VmStrings, Hashes)
{
  for (const HashCase &c : hashes)
  {
    SCOPED_TRACE(testing::Message() << "length " << c.bytes.size());
    EXPECT_EQ(sq_hash_string(c.bytes.data(), SQInteger(c.bytes.size())), c.hash);
    SQObjectPtr s = str(c.bytes.data(), SQInteger(c.bytes.size()));
    EXPECT_EQ(_string(s)->_hash, c.hash);
    EXPECT_EQ(_string(s)->_len, SQInteger(c.bytes.size()));
  }
}

TEST_F(VmStrings, SampledBytesOnly)
{
  // From 32 bytes on, step 2 reads bytes 31, 29, ..., 1: these differ only in bytes 0 and 2.
  std::string a(32, 'y'), b(a);
  b[0] = 'z';
  b[2] = 'q';
  EXPECT_EQ(sq_hash_string(a.data(), 32), sq_hash_string(b.data(), 32));
  SQObjectPtr sa = str(a.data(), 32), sb = str(b.data(), 32);
  EXPECT_NE(_string(sa), _string(sb)) << "equal hashes, still told apart by their bytes";
  EXPECT_EQ(_string(sa)->_hash, _string(sb)->_hash);
  EXPECT_EQ(std::string(_stringval(sb), 32), b);
}

TEST_F(VmStrings, Interning)
{
  SQObjectPtr a = str("hello");
  SQObjectPtr b = str("hello", 5);
  SQObjectPtr c = str("hello world", 5);
  EXPECT_EQ(_string(a), _string(b));
  EXPECT_EQ(_string(a), _string(c));
  EXPECT_EQ(_string(a)->_uiRef, 3u);
  EXPECT_EQ(_stringval(a)[5], '\0') << "the bytes end with a zero byte";

  // Zero bytes inside are part of the string: interned by the full length, different from the prefix.
  SQObjectPtr z = str("ab\0cd", 5);
  SQObjectPtr prefix = str("ab\0cd"); // measured: up to the first zero byte
  EXPECT_NE(_string(z), _string(prefix));
  EXPECT_EQ(_string(z)->_len, 5);
  EXPECT_EQ(_string(prefix)->_len, 2);
  EXPECT_EQ(_string(z), _string(str("ab\0cd", 5)));

  // Any negative length measures.
  EXPECT_EQ(_string(str("hello", -7)), _string(a));
  EXPECT_EQ(SQString::Create(ss, "hello", -1), _string(a));

  // High bytes are kept as they are.
  SQObjectPtr hi = str("\xe9\x80\xff", 3);
  EXPECT_EQ(std::string(_stringval(hi), 3), "\xe9\x80\xff");
  EXPECT_NE(_string(hi), _string(str("\xe9\x80", 2)));
}

// A string of no bytes is the one empty string, whatever pointer comes with the length 0 (a null one too, as an
// empty buffer's data gives); first made from a null pointer, then found from one.
TEST_F(VmStrings, NoBytesFromAnyPointerIsTheEmptyString)
{
  SQObjectPtr first = str(nullptr, 0);
  EXPECT_EQ(_string(first)->_len, 0);
  EXPECT_STREQ(_stringval(first), "");
  struct Row
  {
    const char *bytes;
    SQInteger len;
  };
  for (const Row &r : {Row{nullptr, 0}, Row{"", 0}, Row{"abc", 0}, Row{"", -1}})
    EXPECT_EQ(_string(str(r.bytes, r.len)), _string(first)) << (r.bytes ? r.bytes : "null") << " " << r.len;
}

TEST_F(VmStrings, NewStringHasNoReference)
{
  SQString *s = SQString::Create(ss, "counted", 7);
  EXPECT_EQ(s->_uiRef, 0u);
  SQObjectPtr p(s);
  EXPECT_EQ(s->_uiRef, 1u);
}

TEST_F(VmStrings, DroppedStringLeavesTheTable)
{
  const SQInteger before = ss->_stringtable->_slotused;
  const int64_t blocks = liveBlocks();
  SQObjectPtr s = str("short-lived");
  EXPECT_EQ(ss->_stringtable->_slotused, before + 1);
  EXPECT_EQ(liveBlocks(), blocks + 1) << "the string and its bytes are one block";
  s.Null();
  EXPECT_EQ(ss->_stringtable->_slotused, before);
  EXPECT_EQ(liveBlocks(), blocks);
  // The same bytes again make a fresh object with the same hash.
  SQObjectPtr again = str("short-lived");
  EXPECT_EQ(_string(again)->_hash, sq_hash_string("short-lived", 11));
  EXPECT_EQ(_string(again)->_uiRef, 1u);
}

TEST_F(VmStrings, TableGrowth)
{
  SQStringTable *st = ss->_stringtable;
  ASSERT_EQ(st->_numofslots, 4);
  ASSERT_EQ(st->_slotused, 0);
  struct Step
  {
    int strings;
    SQInteger buckets;
  };
  // The table doubles when it holds more strings than buckets; it never shrinks.
  const Step steps[] = {{4, 4}, {5, 8}, {8, 8}, {9, 16}, {17, 32}};
  std::vector<SQObjectPtr> held;
  for (const Step &s : steps)
  {
    while (int(held.size()) < s.strings)
      held.push_back(str(("s" + std::to_string(held.size())).c_str()));
    EXPECT_EQ(st->_numofslots, s.buckets) << s.strings << " strings";
  }
  // Every string sits in the bucket of its hash, and all are found again.
  for (SQInteger b = 0; b < st->_numofslots; b++)
    for (SQString *s = st->_strings[b]; s; s = s->_next)
      EXPECT_EQ(SQInteger(s->_hash & SQHash(st->_numofslots - 1)), b);
  for (size_t i = 0; i < held.size(); i++)
    EXPECT_EQ(_string(str(("s" + std::to_string(i)).c_str())), _string(held[i]));
  held.clear();
  EXPECT_EQ(st->_slotused, 0);
  EXPECT_EQ(st->_numofslots, 32);
}

TEST_F(VmStrings, NewestStringFirstInItsBucket)
{
  // Find two texts that share a bucket of the 4-bucket table.
  SQStringTable *st = ss->_stringtable;
  std::string first = "k0", second;
  for (int i = 1; second.empty(); i++)
  {
    std::string t = "k" + std::to_string(i);
    if ((sq_hash_string(t.data(), SQInteger(t.size())) & 3) == (sq_hash_string(first.data(), 2) & 3))
      second = t;
  }
  SQObjectPtr a = str(first.c_str()), b = str(second.c_str());
  const SQHash bucket = _string(a)->_hash & 3;
  EXPECT_EQ(st->_strings[bucket], _string(b));
  EXPECT_EQ(_string(b)->_next, _string(a));
  // Removing the newer one relinks the older one at the head.
  b.Null();
  EXPECT_EQ(st->_strings[bucket], _string(a));
}

TEST_F(VmStrings, RemovingAStringNotInItsBucket)
{
  SQObjectPtr s = str("in the table");
  SQString *real = _string(s);
  // A string whose hash says another bucket than the one it was entered in.
  const SQHash keep = real->_hash;
  real->_hash ^= 1;
  const SQInteger used = ss->_stringtable->_slotused;
  const int64_t blocks = liveBlocks();
  ss->_stringtable->Remove(real);
  EXPECT_EQ(takeAsserts(), std::vector<std::string>{"!\"String not found in its bucket of the string table\""});
  EXPECT_EQ(ss->_stringtable->_slotused, used) << "nothing is removed";
  EXPECT_EQ(liveBlocks(), blocks) << "nothing is freed";
  real->_hash = keep;
}

TEST_F(VmStrings, Iteration)
{
  struct Case
  {
    std::string bytes;
    std::vector<SQInteger> values;
  };
  const Case cases[] = {
    {"", {}},
    {"a\xe9z", {'a', -23, 'z'}},
    {std::string("\0\x7f\x80", 3), {0, 127, -128}},
  };
  for (const Case &c : cases)
  {
    SQObjectPtr s = str(c.bytes.data(), SQInteger(c.bytes.size()));
    SQObjectPtr pos, key, val;
    std::vector<SQInteger> values;
    SQInteger next;
    while ((next = _string(s)->Next(pos, key, val)) >= 0)
    {
      EXPECT_EQ(sq_type(key), OT_INTEGER);
      EXPECT_EQ(_integer(key), SQInteger(values.size()));
      EXPECT_EQ(next, SQInteger(values.size()) + 1);
      EXPECT_EQ(sq_type(val), OT_INTEGER);
      values.push_back(_integer(val));
      pos = next;
    }
    EXPECT_EQ(next, -1);
    EXPECT_EQ(values, c.values);
  }

  // Positions outside the bytes end the iteration; a position that is no integer is reported and counts as 0.
  SQObjectPtr s = str("xy");
  SQObjectPtr key, val;
  EXPECT_EQ(_string(s)->Next(SQObjectPtr(SQInteger(2)), key, val), -1);
  EXPECT_EQ(_string(s)->Next(SQObjectPtr(SQInteger(-1)), key, val), -1);
  EXPECT_EQ(takeAsserts(), std::vector<std::string>{});
  EXPECT_EQ(_string(s)->Next(SQObjectPtr(1.0f), key, val), 1);
  EXPECT_EQ(_integer(val), 'x');
  EXPECT_EQ(takeAsserts(), std::vector<std::string>{"((refpos)._type) == OT_NULL"});
}
