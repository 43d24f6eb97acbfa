/*
 * Checks the text that ZvDebug hands to its sinks, piece by piece. LogCapture stands behind the
 * main sink and ext_sink behind the external one, so a test can tell what each received and in how
 * many calls. The sinks and switches are static and shared by the whole process, so the fixture
 * empties the captures before each test and restores the defaults after it. The later tests cover
 * raw blocks, JSON with masked values, and logging from inside a sink and from several threads.
 */
#include "zv_testUtil.h"
#include <zovix2/zv_debug.h>
#include <pthread.h>
#include <thread>

namespace
{
// A sink is a plain function that gets nothing but the text, so what it receives has to be kept
// outside it.
zv::vector<zv::string> ext_pieces;
void ext_sink(const char *text) { ext_pieces.emplace_back(text); }

class ZvDebugTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    LogCapture::clear();
    ext_pieces.clear();
  }
  void TearDown() override
  {
    // These are static: a value left over from one test would change the pieces the next one sees.
    ZvDebug::appendNewLine = true;
    ZvDebug::appendNewLineExternal = true;
    ZvDebug::debugThreads = false;
    ZvDebug::setExternalDebug(nullptr);
  }
  // For checks where only the text matters and not how it was split into calls.
  static zv::string joined()
  {
    zv::string all;
    for (const zv::string &p : LogCapture::pieces())
      all += p;
    return all;
  }
  LogCapture log;
};

// With 0 the value is replaced by its length. Another number n keeps the first length/n bytes,
// rounded up, and stars the rest: n=2 keeps 6 of 11 bytes, n=10 keeps 3 of 25.
const ZvDebug::JsonFilter http_filters[] = {{"jwt", 0}, {"login", 0}, {"token", 2}, {"tag", 10}};

zv::string filtered(const zv::string &json)
{
  LogCapture::clear();
  // The 4 is the number of rows in http_filters and has to change with the table.
  ZvDebug::outFilteredJson(json.data(), unsigned(json.size()), http_filters, 4);
  zv::string all;
  for (const zv::string &p : LogCapture::pieces())
    all += p;
  return all;
}
} // namespace

TEST_F(ZvDebugTest, LinesAndLineEnds)
{
  // An empty text reaches no sink, not even as a line end.
  ZvDebug::out("%s", "");
  EXPECT_TRUE(LogCapture::pieces().empty());
  ZvDebug::out("abc %d", 5);
  EXPECT_EQ(LogCapture::pieces(), (zv::vector<zv::string>{"abc 5", "\n"}));

  LogCapture::clear();
  // Each sink has its own switch for line ends, so the main one loses the "\n" while the external
  // one still gets it.
  ZvDebug::appendNewLine = false;
  ZvDebug::setExternalDebug(&ext_sink);
  ZvDebug::out("x");
  EXPECT_EQ(LogCapture::pieces(), (zv::vector<zv::string>{"x"}));
  EXPECT_EQ(ext_pieces, (zv::vector<zv::string>{"x", "\n"}));

  const zv::string longLine(5000, 'q'); // no length limit
  LogCapture::clear();
  ZvDebug::out("%s", longLine.c_str());
  EXPECT_EQ(LogCapture::pieces(), (zv::vector<zv::string>{longLine}));
}

TEST_F(ZvDebugTest, SinkChangesReturnThePreviousSink)
{
  EXPECT_EQ(ZvDebug::setExternalDebug(&ext_sink), nullptr);
  EXPECT_EQ(ZvDebug::setExternalDebug(nullptr), &ext_sink);
  // The main sink must be put back below, or later tests would capture nothing.
  ZvDebug::Sink mine = ZvDebug::redirectDebug(nullptr);
  ZvDebug::out("dropped");
  ZvDebug::outTab("dropped", 7);
  EXPECT_EQ(ZvDebug::redirectDebug(mine), nullptr);
  EXPECT_TRUE(LogCapture::pieces().empty());
}

TEST_F(ZvDebugTest, ThreadPrefix)
{
  ZvDebug::debugThreads = true;
  ZvDebug::out("hi");
  char expect[64];
  // The prefix shows the low 32 bits of the thread's handle in hexadecimal, so the expected text
  // narrows it the same way.
  snprintf(expect, sizeof(expect), "[Thread %x] hi", unsigned(uint64_t(pthread_self())));
  EXPECT_EQ(LogCapture::pieces().at(0), expect);
}

TEST_F(ZvDebugTest, RawBlocks)
{
  ZvDebug::outTab("abc", 3);
  EXPECT_EQ(LogCapture::pieces(), (zv::vector<zv::string>{"abc\n"}));

  LogCapture::clear();
  const zv::string raw = "a\tb\nc\x01" "\xc3\xa9" "\x7f";
  ZvDebug::outTab(raw.data(), unsigned(raw.size()));
  // The tab becomes one blank, the line end stays, \x01 and the two bytes of the character become
  // three blanks, and \x7f passes unchanged.
  EXPECT_EQ(joined(), "a b\nc   \x7f\n"); // control and every byte of a multi-byte character blanked

  LogCapture::clear();
  zv::string big(2000, 'x');
  // The marks stand on both sides of the limit: y is byte 1024, the last one kept, and z is the
  // first one lost.
  big[1023] = 'y';
  big[1024] = 'z';
  ZvDebug::outTab(big.data(), unsigned(big.size()));
  const auto pieces = LogCapture::pieces();
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[0], zv::string(1023, 'x') + "y");
  EXPECT_EQ(pieces[1], "\n"); // the rest of the block is cut

  LogCapture::clear();
  ZvDebug::outTab(nullptr, 5);
  ZvDebug::outTab("abc", 0);
  EXPECT_TRUE(LogCapture::pieces().empty());
}

TEST_F(ZvDebugTest, FilteredJson)
{
  // A filter needs the whole key to match and a string as the value; numbers and objects pass
  // unchanged. Blanks around the colon of a filtered key are dropped. A string without a closing
  // quote is counted up to the end of the input, 12 bytes in the last row.
  struct Case
  {
    const char *in, *out;
  } cases[] = {
    {R"({"jwt":"abcdef","x":1})", R"({"jwt":[6 bytes],"x":1})"},
    {"{\"jwt\" \n:\t \"abcdef\"}", R"({"jwt":[6 bytes]})"},
    {R"({"jwtx":"abcdef"})", R"({"jwtx":"abcdef"})"},
    {R"({"login":"me@example"})", R"({"login":[10 bytes]})"},
    {R"({"token":"0123456789"})", R"({"token":"01234*****"})"},
    {R"({"token":"0123456789a"})", R"({"token":"012345*****"})"},
    {R"({"tag":"abcdefghijklmnopqrstuvwxy"})", R"({"tag":"abc**********************"})"},
    {R"({"jwt":12,"token":{"a":1}})", R"({"jwt":12,"token":{"a":1}})"},
    {"{\"a\":\"b\nc\"}", R"({"a":"b c"})"},
    {R"({"jwt":"unterminated)", R"({"jwt":[12 bytes])"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(filtered(c.in), zv::string(c.out) + "\n") << c.in;

  LogCapture::clear();
  const zv::string plain = "a\nb";
  ZvDebug::outFilteredJson(plain.data(), unsigned(plain.size()), nullptr, 0); // no table: a raw block
  EXPECT_EQ(joined(), "a\nb\n");
}

TEST_F(ZvDebugTest, FilteredJsonStopsAfterOneBlock)
{
  zv::string json = "{\"jwt\":\"" + zv::string(3000, 'v') + "\",\"k\":\"" + zv::string(3000, 'w') + "\"}";
  const zv::string out = filtered(json);
  EXPECT_EQ(out.substr(0, 19), "{\"jwt\":[3000 bytes]");
  // The limit counts output, not input: the first value shrinks from 3000 bytes to a short note,
  // and the unfiltered second value then fills the block to 1024 bytes. The extra byte is the line
  // end.
  EXPECT_EQ(out.size(), 1024u + 1);
}

TEST_F(ZvDebugTest, SinkMayLogAgainAndThreadsDoNotInterleave)
{
  // Static, so that the lambda can use it without a capture; a lambda with captures would not
  // convert to a plain function pointer.
  static std::atomic<int> depth{0};
  ZvDebug::setExternalDebug([](const char *text) {
    // Only a text at depth 0 logs again, otherwise the nested line would call the sink without
    // end. Leaving out "\n" keeps the line end of "outer" from logging a second nested line.
    if (depth++ == 0 && text[0] != '\n')
      ZvDebug::out("nested"); // the lock is recursive
    depth--;
  });
  ZvDebug::out("outer");
  // The main sink has the whole outer line before the external sink runs, so the nested line
  // follows it and does not split it.
  EXPECT_EQ(LogCapture::pieces(), (zv::vector<zv::string>{"outer", "\n", "nested", "\n"}));
  // With the sink still in place the nested lines would upset the count below.
  ZvDebug::setExternalDebug(nullptr);

  LogCapture::clear();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++)
    threads.emplace_back([t] {
      for (int i = 0; i < 200; i++)
        ZvDebug::out("line %d %d", t, i);
    });
  for (auto &th : threads)
    th.join();
  const auto pieces = LogCapture::pieces();
  // 4 threads times 200 lines times 2 pieces. Text at each even index and a line end after it show
  // that no other thread came between the two.
  ASSERT_EQ(pieces.size(), 1600u);
  for (size_t i = 0; i < pieces.size(); i += 2)
  {
    EXPECT_EQ(pieces[i].rfind("line ", 0), 0u);
    EXPECT_EQ(pieces[i + 1], "\n");
  }
}
