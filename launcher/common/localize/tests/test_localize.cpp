// "@loc:" markers in resources, over a table the test loads.
#include "localize.h"
#include <debug/tmv_logCapture.h>
#include <ioSys/tmv_memIo.h>
#include <util/tmv_localization.h>
#include <util/tmv_string.h>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace
{
// Each test starts with a freshly loaded English table and leaves none behind. The helpers run one
// localisation and turn its stream into a plain string that later localisations cannot change.
class LocalizeTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // Lookups take a key and no table, so the tables are shared by the whole process: those loaded
    // earlier are dropped before this one goes in.
    shutdown_localization();
    // The doubled quotes in the third row read back as Say "hi", which gives the keepKeyIfQuoted
    // cases a text with a quote character. The last row's ID is quoted because it spans two lines.
    const std::string csv = "ID;<English>;<French>\n"
                            "menu/play;Play;Jouer\n"
                            "menu/quit;Quit;Quitter\n"
                            "menu/quote;\"Say \"\"hi\"\"\";Dis 'salut'\n"
                            "\"two words\nkey\";Spaced;Espace\n";
    MemGeneralLoadCB stream(csv.data(), int(csv.size()));
    // A fatal failure here makes gtest skip the test body, so no case runs without its table.
    ASSERT_TRUE(load_localization_table_from_csv_V2(&stream, "English", nullptr));
  }
  void TearDown() override { shutdown_localization(); }

  // Deletes the stream, which belongs to the caller, and copies its bytes at once, because the
  // next localisation reuses the buffer behind them. The explicit size carries zero bytes over,
  // where a plain C string would end at the first.
  static std::string read_all(InPlaceMemLoadCB *s)
  {
    std::unique_ptr<InPlaceMemLoadCB> owned(s);
    return std::string(s->data() ? s->data() : "", size_t(s->size()));
  }
  static std::string mem(const std::string &in, bool keepKeyIfQuoted)
  {
    // The length comes from the string's size, so the cases with zero bytes inside reach
    // localize_mem whole.
    MemGeneralLoadCB source(in.data(), int(in.size()));
    source.seekto(int(in.size() / 2)); // the whole content counts, whatever the read position
    return read_all(localize_mem(&source, keepKeyIfQuoted));
  }
};

// A memory stream that records the sizes asked of it.
class RecordingLoad : public MemGeneralLoadCB
{
public:
  RecordingLoad(const std::string &s) : MemGeneralLoadCB(s.data(), int(s.size())) {}
  int tryRead(void *p, int n) override
  {
    // Records the size requested, not the size delivered, since the requests are what shows how
    // the buffer grew.
    asked.push_back(n);
    return MemGeneralLoadCB::tryRead(p, n);
  }
  std::vector<int> asked;
};

// A memory stream whose second read fails, as a damaged archive's stream does.
class FailingLoad : public MemGeneralLoadCB
{
public:
  FailingLoad(const std::string &s) : MemGeneralLoadCB(s.data(), int(s.size())) {}
  int tryRead(void *p, int n) override
  {
    // The counter is tested before it is raised: the first call sees 0 and reads normally, the
    // second sees 1 and throws.
    if (reads++)
      throw LoadException("read error", tell());
    return MemGeneralLoadCB::tryRead(p, n);
  }
  int reads = 0;
};
} // namespace

TEST_F(LocalizeTest, Markers)
{
  // 102400 characters, far beyond a usual key. The table lacks it, so the same characters must
  // come back in place of the marker.
  const std::string longKey(100 << 10, 'k');
  struct Case
  {
    const char *what;
    std::string in;
    bool keep;
    std::string out;
  } cases[] = {
    {"one marker", "<p>@loc:menu/play@</p>", false, "<p>Play</p>"},
    {"two markers", "[@loc:menu/play@ or @loc:menu/quit@]", false, "[Play or Quit]"},
    {"a key the tables lack", "<b>@loc:menu/none@</b>", false, "<b>menu/none</b>"},
    {"an empty key", "a@loc:@b", false, "ab"},
    {"no closing @", "x @loc:menu/play", false, "x @loc:menu/play"},
    {"no closing @ after a marker", "@loc:menu/play@ then @loc:open", false, "Play then @loc:open"},
    {"a key of blanks and a line break", "(@loc:two words\nkey@)", false, "(Spaced)"},
    {"quoted text, key kept", "@loc:menu/quote@", true, "menu/quote"},
    {"quoted text", "@loc:menu/quote@", false, "Say \"hi\""},
    {"unquoted text, key not kept", "@loc:menu/quit@", true, "Quit"},
    {"no marker", "plain <html> @ text @loc", false, "plain <html> @ text @loc"},
    {"bytes after a zero byte", std::string("abc\0def\0", 8), false, std::string("abc\0def\0", 8)},
    {"no markers after a zero byte", std::string("@loc:menu/play@\0@loc:menu/quit@", 31), false,
      std::string("Play\0@loc:menu/quit@", 20)},
    {"a resource that begins with a zero byte", std::string("\0@loc:menu/play@", 16), false, ""},
    {"an empty resource", "", false, ""},
    {"a key of 100 KiB", "<@loc:" + longKey + "@>", false, "<" + longKey + ">"},
  };
  LogCapture log;
  for (const Case &c : cases)
    EXPECT_EQ(mem(c.in, c.keep), c.out) << c.what;
  // The lookup reports each missing key once.
  EXPECT_EQ(log.count("[LANG] error: no key 'menu/none' in localization table"), 1);

  // Each result stands until the next localisation.
  const std::string first = mem("@loc:menu/play@", false);
  // This overwrites the shared buffer; the first result still reads Play below because read_all
  // had already copied it.
  const std::string second = mem("@loc:menu/quit@!", false);
  EXPECT_EQ(first, "Play");
  EXPECT_EQ(second, "Quit!");
  // A null source counts as empty text, and a stream of size 0 still comes back for read_all to
  // delete.
  EXPECT_EQ(read_all(localize_mem(nullptr, false)), "");
}

TEST_F(LocalizeTest, InTheCurrentLanguage)
{
  // SetUp has loaded the same key in English, so that table must go before the French one is
  // loaded.
  shutdown_localization();
  const std::string csv = "ID;<English>;<French>\nmenu/play;Play;Jouer\n";
  MemGeneralLoadCB stream(csv.data(), int(csv.size()));
  ASSERT_TRUE(load_localization_table_from_csv_V2(&stream, "French", nullptr));
  EXPECT_EQ(mem("@loc:menu/play@", false), "Jouer");
}

TEST_F(LocalizeTest, Streams)
{
  // 12000 bytes: the buffer grows from 5120 to 10240 to 20480 bytes.
  std::string big;
  // Each round adds 16 bytes, a 15-byte marker and a dot, so 750 rounds make exactly 12000 and no
  // marker is cut at the end.
  while (big.size() < 12000)
    big += "@loc:menu/play@.";
  big.resize(12000);
  RecordingLoad source(big);
  String out;
  std::string expected = big;
  // Builds the expected text without the code under test. The inserted text holds no marker, so
  // the search ends after 750 replacements, with 750 * 5 = 3750 bytes left.
  for (size_t at; (at = expected.find("@loc:menu/play@")) != std::string::npos;)
    expected.replace(at, 15, "Play");
  EXPECT_EQ(read_all(localize_stream(&source, &out)), expected);
  // Each request fills the room still free: 5120, then 10240 - 5120, then 20480 - 10240. The last
  // one gets only the remaining 1760 bytes, and a short read ends the loop.
  EXPECT_EQ(source.asked, (std::vector<int>{5120, 5120, 10240}));
  EXPECT_EQ(std::string(out.str()), expected);

  // From the stream's position on.
  MemGeneralLoadCB tail(std::string("skip@loc:menu/quit@").data(), 19);
  // Skips the four leading characters, so that only the 15-byte marker remains to be read.
  tail.seekto(4);
  EXPECT_EQ(read_all(localize_stream(&tail, nullptr)), "Quit");

  // An empty result empties out.
  MemGeneralLoadCB empty;
  // The string still holds the long result from above, so this shows that an empty result clears
  // it rather than leaving old text.
  EXPECT_EQ(read_all(localize_stream(&empty, &out)), "");
  EXPECT_EQ(out.size(), 0u);
  EXPECT_EQ(read_all(localize_stream(nullptr, &out)), "");
}

// A stream cut at 20 MiB and one that fails on the way are localised as far as they were read, each with an error
// line.
TEST_F(LocalizeTest, CutAndFailedStreamsAreLocalisedAsFarAsReadWithAnErrorLine)
{
  // 100 bytes above the limit. The room doubles from 5120 and meets 20 MiB exactly after 12 steps,
  // so reading stops there with data left over.
  std::string huge((20 << 20) + 100, 'x');
  huge.replace(0, 15, "@loc:menu/play@");
  MemGeneralLoadCB cut(huge.data(), int(huge.size()));
  huge.clear();
  // The marker and the y characters fill the first read of 5120 bytes exactly. A full read makes
  // the loop ask again, and that second read throws, so none of the z characters may appear.
  const std::string head = "@loc:menu/quit@" + std::string(5120 - 15, 'y') + std::string(3000, 'z');
  FailingLoad failing(head);
  struct Case
  {
    const char *what;
    IGenLoad *source;
    size_t size;
    const char *start, *line;
  };
  // Each expected size is the number of bytes read, less the 15-byte marker, plus its 4-byte
  // replacement; for the read error that is 5120 - 15 + 4 = 5109.
  const Case cases[] = {
    {"cut at 20 MiB", &cut, size_t(20 << 20) - 15 + 4, "Playx",
      "localize_stream: check doneReading failed: (mem) holds 20971520 bytes or more"},
    {"a read error", &failing, 5120 - 15 + 4, "Quity", "localize_stream: read error in (mem) after 5120 bytes"},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    // A new capture for each case keeps the other case's error out of the count of one line below.
    LogCapture log;
    const std::string got = read_all(localize_stream(c.source, nullptr));
    EXPECT_EQ(got.size(), c.size);
    EXPECT_EQ(got.substr(0, 5), c.start);
    const std::vector<LogCapture::Line> lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, LOGLEVEL_ERR);
    EXPECT_NE(lines[0].text.find(c.line), std::string::npos) << lines[0].text;
  }
}
