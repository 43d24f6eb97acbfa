/*
 * Feeds text to a bencode decoder and checks the tree that comes back. GuardedBuffer puts each
 * input against an inaccessible page and decodes it by explicit length, Tree frees the nodes, and
 * dump writes the tree back as text so that a table of expected strings can describe both
 * well-formed and damaged input. The other tests look at nodes directly, where text would hide the
 * point: null results, zero bytes inside strings, very deep nesting and inputs cut at every
 * length.
 */
#include <ioSys/tmv_bencode.h>

#include <gtest/gtest.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <memory>
#include <string>

namespace
{
struct NodeFree
{
  void operator()(be_node *n) const { be_free(n); }
};
using Tree = std::unique_ptr<be_node, NodeFree>;

// Places the input right before an inaccessible page, so that any read past its end faults.
class GuardedBuffer
{
public:
  GuardedBuffer()
  {
    page = size_t(sysconf(_SC_PAGESIZE));
    base = static_cast<char *>(mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    EXPECT_NE(base, MAP_FAILED);
    // With both pages mapped and the second one closed to access, base + page is the first address
    // that faults.
    EXPECT_EQ(mprotect(base + page, page, PROT_NONE), 0);
  }
  ~GuardedBuffer() { munmap(base, 2 * page); }
  Tree decode(const std::string &s)
  {
    EXPECT_LE(s.size(), page);
    // The last byte of the input is the last readable byte: with a 4096-byte page and "i42e", p is
    // base + 4092 and p[4] faults. No terminator follows, so the decoder can rely on the length
    // alone. For an empty input p is the inaccessible page itself.
    char *p = base + page - s.size();
    memcpy(p, s.data(), s.size());
    return Tree(be_decoden(p, (long long)s.size()));
  }

private:
  size_t page = 0;
  char *base = nullptr;
};

// Writes a tree back as text: strings as len:bytes, a null text as "<bad>".
std::string dump(const be_node *n)
{
  if (!n)
    return "null";
  switch (n->type)
  {
    // The length comes from the node, not from strlen, so zero bytes inside a string are kept.
    case BE_STR: return n->val.s ? std::to_string(be_str_len(n)) + ":" + std::string(n->val.s, be_str_len(n)) : "<bad>";
    case BE_INT: return "i" + std::to_string(n->val.i) + "e";
    case BE_LIST:
    {
      std::string s = "l";
      for (be_node **it = n->val.l; *it; it++)
        s += dump(*it);
      return s + "e";
    }
    case BE_DICT:
    {
      std::string s = "d";
      // The entry whose val is null ends the array, so a key that got no value is not printed.
      // Keys are measured with strlen, unlike string values.
      for (be_dict *it = n->val.d; it->val; it++)
        s += std::to_string(strlen(it->key)) + ":" + it->key + dump(it->val);
      return s + "e";
    }
  }
  return "?";
}

// Wraps inner in depth lists: nested(2) is "lli1eee".
std::string nested(int depth, const char *inner = "i1e")
{
  return std::string(depth, 'l') + inner + std::string(depth, 'e');
}
} // namespace

// Integers saturate at the 64-bit limits, and a string longer than the rest of the input still
// gives a node, shown as "<bad>". A bad element or key ends its container but keeps what came
// before: "d1:ai1e1:be" loses b, which has no value, and keeps a.
TEST(Bencode, DecodesValuesAndCutsMalformedContainersShort)
{
  const struct
  {
    std::string in, tree;
  } cases[] = {
    {"i42e", "i42e"},
    {"i-3e", "i-3e"},
    {"ie", "i0e"},
    {"i +7e", "i7e"},
    {"i9223372036854775807e", "i9223372036854775807e"},
    {"i-9223372036854775808e", "i-9223372036854775808e"},
    {"i99999999999999999999e", "i9223372036854775807e"},
    {"i-99999999999999999999e", "i-9223372036854775808e"},
    {"4:spam", "4:spam"},
    {"0:", "0:"},
    {"5:spam", "<bad>"},
    {"4spam", "<bad>"},
    {"99999999999999999999:x", "<bad>"},
    {"le", "le"},
    {"de", "de"},
    {"l4:spami7ee", "l4:spami7ee"},
    {"l4:spamxe", "l4:spame"},
    {"d3:key5:valuee", "d3:key5:valuee"},
    {"d1:b1:x1:a1:y1:b1:ze", "d1:b1:x1:a1:y1:b1:ze"},
    {"di1ei2ee", "de"},
    {"d1:ai1e1:be", "d1:ai1ee"},
    {"d4:infod6:lengthi10e5:filesl1:a1:beee", "d4:infod6:lengthi10e5:filesl1:a1:beee"},
    {"i5e trailing", "i5e"},
    {"lli1eexi2ee", "lli1eee"},
    // The byte after a failed element is taken as the container's end.
    {"llxi1ee", "llei1ee"},
    // Running out of bytes ends open containers as if they were closed.
    {"l", "le"},
    {"li1e", "li1ee"},
    {"d3:key", "de"},
    {"l3:ab", "l<bad>e"},
    {"ld1:al", "ld1:aleee"},
  };
  GuardedBuffer buf;
  for (const auto &c : cases)
  {
    Tree t = buf.decode(c.in);
    EXPECT_EQ(dump(t.get()), c.tree) << c.in;
  }
}

// At the top there is no container to cut short, so a malformed value gives no tree at all. White
// space is refused before the 'i' and before the 'e', though the table above accepts it right
// after the 'i'.
TEST(Bencode, MalformedTopValuesGiveNull)
{
  const char *cases[] = {"", "i42", "i", "i-e", "i1x", "-1:x", "x", "e", ":a", " i1e", "i1 e"};
  GuardedBuffer buf;
  for (const char *in : cases)
    EXPECT_EQ(buf.decode(in), nullptr) << '"' << in << '"';
  EXPECT_EQ(be_decoden("i1e", 0), nullptr);
  EXPECT_EQ(be_decoden("i1e", -3), nullptr);
  EXPECT_EQ(be_decode(nullptr), nullptr);
}

TEST(Bencode, StringsKeepZeroBytesAndLengths)
{
  // The explicit length 14 is needed because the literal holds zero bytes; without it the string
  // would stop after "l5:a".
  const std::string in("l5:a\0b\0c3:xyze", 14);
  GuardedBuffer buf;
  Tree t = buf.decode(in);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(t->type, BE_LIST);
  be_node *s = t->val.l[0];
  ASSERT_EQ(s->type, BE_STR);
  EXPECT_EQ(be_str_len(s), 5);
  EXPECT_EQ(std::string(s->val.s, 5), std::string("a\0b\0c", 5));
  // In the input the byte after these five is '3', so this zero is a terminator supplied by the
  // decoder and not counted in the length.
  EXPECT_EQ(s->val.s[5], '\0');
  EXPECT_EQ(be_str_len(t->val.l[1]), 3);
  EXPECT_EQ(t->val.l[2], nullptr);

  Tree bad(be_decode("9:abc"));
  ASSERT_NE(bad, nullptr);
  EXPECT_EQ(bad->type, BE_STR);
  EXPECT_EQ(bad->val.s, nullptr);
  EXPECT_EQ(be_str_len(bad.get()), 0);
  EXPECT_EQ(be_str_len(nullptr), 0);
}

TEST(Bencode, DeepNestingIsCutInsteadOfExhaustingTheStack)
{
  Tree ok(be_decode(nested(200).c_str()));
  EXPECT_EQ(dump(ok.get()), nested(200));

  // A million levels: the containers beyond the limit are dropped, the outer ones come back intact.
  std::string deep = nested(1000000);
  Tree cut(be_decoden(deep.data(), (long long)deep.size()));
  ASSERT_NE(cut, nullptr);
  int depth = 0;
  // Follows the first element of each list downwards; the innermost list that was kept has a null
  // first element, which ends the count.
  for (const be_node *n = cut.get(); n && n->type == BE_LIST; n = n->val.l[0])
    depth++;
  EXPECT_GT(depth, 200);
  EXPECT_LT(depth, 1000);
}

TEST(Bencode, EveryPrefixOfAValidInputStaysInsideTheBuffer)
{
  const std::string in = "d8:announce9:http://x/4:infod5:filesld6:lengthi123e4:pathl1:a5:b.binee"
                         "d6:lengthi-7e4:pathl0:eee4:name4:game12:piece lengthi16384e6:pieces4:\x01\x02\x03\x04"
                         "e7:privatei1ee";
  GuardedBuffer buf;
  Tree whole = buf.decode(in);
  EXPECT_EQ(dump(whole.get()), "d8:announce9:http://x/4:infod5:filesld6:lengthi123e4:pathl1:a5:b.binee"
                               "d6:lengthi-7e4:pathl0:eee4:name4:game12:piece lengthi16384e6:pieces4:\x01\x02\x03\x04"
                               "e7:privatei1ee");
  // The trees are not compared: a read past the end of any prefix would fault on the guard page,
  // and each partial tree is freed at once by its temporary Tree.
  for (size_t n = 0; n < in.size(); n++)
    buf.decode(in.substr(0, n));
}
