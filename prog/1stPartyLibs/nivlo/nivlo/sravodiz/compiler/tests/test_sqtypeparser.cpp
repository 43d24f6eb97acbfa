/*
 * Checks the conversion between type names and type masks in both directions, and the
 * null-terminated table of runtime type names.
 */
#include <gtest/gtest.h>
#include <sqtypeparser.h>
#include <string>

namespace
{
struct NameCase
{
  const char *name;
  bool accepted;
  uint32_t mask;
  const char *suggestion;
};

TEST(TypeNames, LookupAndSuggestion)
{
  const NameCase cases[] = {
    {"int", true, 0x2, nullptr}, {"number", true, 0x6, nullptr}, {"function", true, 0x300, nullptr},
    {"any", true, 0xFFFFFFFFu, nullptr}, {"null", true, 0x1, nullptr}, {"weakref", true, 0x10000, nullptr},
    {"integer", false, 0, "int"}, {"Int", false, 0, "int"}, {"Object", false, 0, "instance"},
    {"object", false, 0, "instance"}, {"REAL", false, 0, "float"}, {"nil", false, 0, "null"},
    {"foo", false, 0, nullptr}, {"", false, 0, nullptr},
  };
  for (const NameCase &c : cases)
  {
    // Both outputs start with values that the call has to replace: "unset" makes a null suggestion
    // proof that the call wrote the pointer itself, for accepted names as well.
    uint32_t mask = 0;
    const char *suggestion = "unset";
    EXPECT_EQ(sq_type_string_to_mask(c.name, mask, suggestion), c.accepted) << c.name;
    // What a rejected name leaves in the mask is not pinned down, so it is compared only for
    // accepted ones.
    if (c.accepted)
    {
      EXPECT_EQ(mask, c.mask) << c.name;
    }
    if (c.suggestion)
      EXPECT_STREQ(suggestion, c.suggestion) << c.name;
    else
      EXPECT_EQ(suggestion, nullptr) << c.name;
  }
}

TEST(TypeNames, MaskText)
{
  // Text is coarser than the mask: 0x100, 0x200 and 0x300 all print "function", and clearing 0x100
  // from the full mask still gives "any". Bits without a name, such as 0x2000, print nothing.
  const std::pair<uint32_t, const char *> cases[] = {
    {0x6, "number"}, {0x3, "int|null"}, {0x300, "function"}, {0x100, "function"}, {0x200, "function"},
    {0xFFFFFFFFu, "any"}, {0xFFFFFFFFu & ~0x100u, "any"}, {0, ""}, {0x2000, ""}, {0x20000, ""},
    {0x8 | 0x10 | 0x8000, "bool|string|instance"}, {0x4 | 0x1, "float|null"},
  };
  for (auto [mask, text] : cases)
  {
    char buf[129];
    sq_stringify_type_mask(buf, sizeof(buf), mask);
    EXPECT_STREQ(buf, text) << std::hex << mask;
  }
  char buf[129];
  // With bit 0 and both function bits cleared "any" no longer fits, so each name is spelled out,
  // 0x2 and 0x4 merging into "number".
  sq_stringify_type_mask(buf, sizeof(buf), 0xFFFFFFFEu & ~0x300u);
  EXPECT_EQ(std::string(buf), "bool|number|string|table|array|userdata|generator|userpointer|thread|instance|class|weakref");
}

TEST(TypeNames, RuntimeNames)
{
  int n = 0;
  while (SQCompilation::runtimeTypeNames[n])
    ++n;
  EXPECT_EQ(n, 15);
  EXPECT_STREQ(SQCompilation::runtimeTypeNames[1], "integer");
  EXPECT_STREQ(SQCompilation::runtimeTypeNames[14], "outer");
}
} // namespace
