// The semicolon CSV format: rows, fields, escapes, quotes, the header and the two row parsers, through a
// callback that records what the parsers hand over.
#include "../locTable.h"
#include "locTestUtil.h"
#include <map>
#include <vector>

namespace
{
// Keys get indexes in order of first appearance; values are recorded as "key=value" (or "key@lang=value").
class RecordingCB final : public ICsvParserCB
{
public:
  void allocateColumns(int) override {}
  int getCount(bool) override { return int(keys.size()); }
  char *addKey(int, int len) override
  {
    // Filled with '#' and not with zeros, so that a NUL the parser fails to write shows up in the
    // recorded key. The pointer must be used before the next addKey or addValue, since growing the
    // vector can move short strings.
    buffers.emplace_back(size_t(len), '#');
    return buffers.back().data();
  }
  int getKey(const char *key, bool) override
  {
    auto it = index.find(key);
    return it == index.end() ? -1 : it->second;
  }
  void onKeyProcessed(int, char *key, bool) override
  {
    // Taken before the push, so the number is the position the key gets in keys.
    index[key] = int(keys.size());
    keys.push_back(key);
  }
  char *addValue(int idx, int len, int lang) override
  {
    // onValueProcessed is not told the language, so it is kept here; this works as long as each
    // value is finished before room for the next one is asked for.
    pending = {idx, lang};
    buffers.emplace_back(size_t(len) + 1, '#');
    buffers.back()[size_t(len)] = '!'; // one byte past the room asked for, never written
    return buffers.back().data();
  }
  void onValueProcessed(int idx, char *value) override
  {
    EXPECT_EQ(idx, pending.first);
    // The room must fit exactly. For "a" the parser asks for 2 bytes and the buffer has 3: 'a',
    // NUL, '!', so value[2] is the mark. Had it asked for more than it needed, a '#' would stand
    // there.
    EXPECT_EQ(value[strlen(value) + 1], '!') << "value longer than the room asked for";
    // A value handed over under index -1 is recorded with "?" and not used to index keys.
    std::string k = idx >= 0 ? keys[size_t(idx)] : "?";
    if (pending.second >= 0)
      k += "@" + std::to_string(pending.second);
    values.push_back(k + "=" + value);
  }
  void reserve(int rows) override { reserved = rows; }

  std::vector<std::string> keys, values;
  // Stays -1 when the parser never calls reserve.
  int reserved = -1;

private:
  std::map<std::string, int> index;
  std::vector<std::string> buffers;
  std::pair<int, int> pending;
};

// The parse of a text (a copy that ends with a NUL, as the loaders give it).
struct Parsed
{
  bool ok;
  // Holds what was handed over before a failure as well, so it can have entries when ok is false.
  std::vector<std::string> values;
  std::vector<std::string> log;
};
Parsed parse(const std::string &text, int col, bool header)
{
  LogCapture log;
  RecordingCB cb;
  // The size leaves out the NUL that c_str() puts after the bytes, which is how the parser expects
  // its text.
  const bool ok = LocalizationTable::parseCsvV2(text.c_str(), int(text.size()), col, &cb, header);
  Parsed p{ok, cb.values, {}};
  for (const auto &l : log.lines())
    p.log.push_back(l.text);
  return p;
}
std::vector<std::string> vals(std::initializer_list<const char *> l) { return {l.begin(), l.end()}; }
} // namespace

TEST(LocCsvParser, RowsFieldsAndEscapes)
{
  // The longest key that is accepted; the failure test below takes one byte more.
  const std::string key255(255, 'k');
  struct Case
  {
    const char *what;
    // A std::string because one case has a NUL inside its text and states the length, 14 bytes, by
    // hand. The row after it shows that the parser goes on behind the NUL.
    std::string text;
    int col;
    bool header;
    // Two rules are easy to miss in these values. A pair of backslashes is no escape: in the file
    // text a\\nb the first backslash stays and the second one forms a line feed with the n.
    // Doubled quotes become one quote only inside a quoted field, so say ""hi"" without outer
    // quotes stays as written.
    std::vector<std::string> values;
  } cases[] = {
    {"LF", "k1;a\nk2;b\n", 0, false, vals({"k1=a", "k2=b"})},
    {"CR", "k1;a\rk2;b\r", 0, false, vals({"k1=a", "k2=b"})},
    {"CRLF", "k1;a\r\nk2;b\r\n", 0, false, vals({"k1=a", "k2=b"})},
    {"last row without line end", "k1;a\nk2;b", 0, false, vals({"k1=a", "k2=b"})},
    {"column 1", "k1;hello;bonjour;hallo\n", 1, false, vals({"k1=bonjour"})},
    {"row shorter than the column", "k1;hello\n", 1, false, vals({"k1="})},
    {"key alone", "k1\n", 0, false, vals({"k1="})},
    {"empty keys and blank lines", "\n;lost\nk1;a\n\n\r\n;;\nk2;b\n", 0, false, vals({"k1=a", "k2=b"})},
    {"escapes", "k1;a\\nb\\tc\\rd\nk2;a\\\\nb\nk3;a\\\\xb\\q\n", 0, false,
      vals({"k1=a\nb\tc\rd", "k2=a\\\nb", "k3=a\\\\xb\\q"})},
    {"doubled quotes", "k1;\"say \"\"hi\"\"\"\nk2;say \"\"hi\"\"\n", 0, false,
      vals({"k1=say \"hi\"", "k2=say \"\"hi\"\""})},
    {"a backslash does not protect a quote", "k1;\"a\\\"\n", 0, false, vals({"k1=a\\"})},
    {"quoted separators and line ends", "k1;\"a;b\nc\r\nd\";x\nk2;e\n", 0, false, vals({"k1=a;b\nc\r\nd", "k2=e"})},
    {"blanks belong to unquoted fields", "k1 ; a \n", 0, false, vals({"k1 = a "})},
    {"quoted key", "\"k;1\";a\n", 0, false, vals({"k;1=a"})},
    {"a lone quote inside an unquoted field", "k1;a\"b\nk2;c\nk3;d\"\"e\"\n", 0, false,
      vals({"k1=a\"b", "k2=c", "k3=d\"\"e\""})},
    {"a NUL inside a field", std::string("k1;a\0b;c\nk2;d\n", 14), 0, false, vals({"k1=a", "k2=d"})},
    {"key of 255 bytes", key255 + ";v\n", 0, false, vals({(key255 + "=v").c_str()})},
    {"header row skipped", "ID;<English>\nk1;a\n", 0, true, vals({"k1=a"})},
    {"header with quoted line end", "\"I\nD\";<English>\nk1;a\n", 0, true, vals({"k1=a"})},
    {"header only, no line end", "ID;<English>", 0, true, vals({})},
    {"header and two line ends", "ID;<English>\n\n", 0, true, vals({})},
    {"BOM", "\xEF\xBB\xBFk1;a\n", 0, false, vals({"k1=a"})},
    {"BOM alone", "\xEF\xBB\xBF", 0, false, vals({})},
    {"empty text", "", 0, false, vals({})},
  };
  for (const Case &c : cases)
  {
    const Parsed p = parse(c.text, c.col, c.header);
    EXPECT_TRUE(p.ok) << c.what;
    EXPECT_EQ(p.values, c.values) << c.what;
    // None of these texts may log anything, not even the odd but accepted ones such as a lone
    // quote inside an unquoted field.
    EXPECT_TRUE(p.log.empty()) << c.what << ": " << (p.log.empty() ? "" : p.log[0]);
  }
}

TEST(LocCsvParser, BlanksAfterAQuotedFieldTakeOneSeparator)
{
  // The blanks and one ';' end the quoted field: the empty field after it is column 1, b column 2.
  EXPECT_EQ(parse("k1;\"a\"  ;;b\n", 0, false).values, vals({"k1=a"}));
  EXPECT_EQ(parse("k1;\"a\"  ;;b\n", 1, false).values, vals({"k1="}));
  EXPECT_EQ(parse("k1;\"a\"  ;;b\n", 2, false).values, vals({"k1=b"}));
  // Anything else after the closing quote is reported and begins the next field.
  for (int col : {0, 1})
  {
    const Parsed p = parse("k1;\"a\"x;b\nk2;c\n", col, false);
    EXPECT_TRUE(p.ok);
    // The x is column 1 here, which moves b to column 2. For column 0 both rows read normally; for
    // column 1 the second row is too short and gives an empty value.
    EXPECT_EQ(p.values, col ? vals({"k1=x", "k2="}) : vals({"k1=a", "k2=c"}));
    ASSERT_EQ(p.log.size(), 1u);
    // The message quotes the text from the start of the quoted field up to the end of the whole
    // text, not just the row.
    EXPECT_EQ(p.log[0], "parse error at <\"a\"x;b\nk2;c\n>, missing ';' or <CR> after field");
  }
}

TEST(LocCsvParser, FailuresAndWhatTheyKeep)
{
  // 256 is one byte over the limit and is reported with its length and text. 5000 is also over the
  // 4096 bytes named in the other message, which shows neither.
  const std::string key256(256, 'k'), key5000(5000, 'k');
  struct Case
  {
    const char *what;
    std::string text;
    int col;
    bool header;
    // True in one case: an unterminated quoted value is logged, yet the parse stands and the rest
    // of the text becomes the value.
    bool ok;
    // Rows finished before the failure stay with the callback, such as k0=a ahead of a key that is
    // too long.
    std::vector<std::string> values;
    // Empty means that nothing may be logged. A header with a line end and nothing after it fails
    // that way, while the test above accepts the same header without a line end or with two.
    std::string message;
  } cases[] = {
    {"ends after the separator", "k1;", 0, false, false, {}, "unexpected end in row 1 (k1), "},
    {"ends after the key", "k0;a\nk1", 0, false, false, vals({"k0=a"}), "unexpected end in row 2 (k1), "},
    {"ends on the way to the column", "k1;", 2, false, false, {}, "unexpected end in row 1 (k1), lang column 0, "},
    {"ends after a stepped field", "k1;a;", 1, false, false, {}, "unexpected end in row 1 (k1), "},
    {"a quote opens the rest of a row", "k1;hello;\"\nk2;b\n", 0, false, false, vals({"k1=hello"}),
      "Non-paired quotation marks in row 1 (k1), "},
    {"an unterminated quoted value", "k1;\"abc\nk2;b\n", 0, false, true, vals({"k1=abc\nk2;b\n"}),
      "missing terminating quote in CSV item ():\n\"abc\nk2;b\n"},
    {"key of 256 bytes", "k0;a\n" + key256 + ";v\nk2;b\n", 0, false, false, vals({"k0=a"}),
      "Too long key in CSV, len = 256, key = " + key256},
    {"key of 5000 bytes", key5000 + ";v\n", 0, false, false, {}, "key longer than 4096 bytes in CSV"},
    {"header, line end and nothing more", "ID;<English>\n", 0, true, false, {}, ""},
    {"empty text with a header", "", 0, true, false, {}, ""},
    {"BOM alone with a header", "\xEF\xBB\xBF", 0, true, false, {}, ""},
    {"two bytes of a BOM are a key", "\xEF\xBB", 0, false, false, {}, "unexpected end in row 1 (\xEF\xBB), "},
    {"negative column", "k1;a\n", -1, false, false, {}, "[LANG] bad CSV value column -1"},
  };
  for (const Case &c : cases)
  {
    const Parsed p = parse(c.text, c.col, c.header);
    EXPECT_EQ(p.ok, c.ok) << c.what;
    EXPECT_EQ(p.values, c.values) << c.what;
    if (c.message.empty())
      EXPECT_TRUE(p.log.empty()) << c.what;
    else
      EXPECT_EQ(p.log, std::vector<std::string>{c.message}) << c.what;
  }
}

TEST(LocCsvParser, DuplicateKeysReachTheCallbacksUnlessTheHookRefuses)
{
  const std::string text = "k1;a\nk2;b\nk1;c\n";
  // Without a hook the repeated key is handed over again, and a table that replaces texts ends up
  // with the last value, c.
  EXPECT_EQ(parse(text, 0, false).values, vals({"k1=a", "k2=b", "k1=c"}));
  // Static because the hook is set from a lambda without captures, which can still reach a static
  // variable.
  static std::vector<std::string> asked;
  // The list outlives the test body, so a repeated run in the same process would otherwise start
  // with old entries.
  asked.clear();
  tmv_on_duplicate_loc_key = [](const char *key) {
    asked.push_back(key);
    return false;
  };
  EXPECT_EQ(parse(text, 0, false).values, vals({"k1=a", "k2=b"}));
  // The hook belongs to the whole process and these tests have no fixture to reset it, so it is
  // removed before the next check.
  tmv_on_duplicate_loc_key = nullptr;
  // The hook is asked once, for the second k1; the first appearance of a key does not reach it.
  EXPECT_EQ(asked, vals({"k1"}));
}

TEST(LocCsvParser, HeaderColumns)
{
  const std::string header = "ID;<English>;<French>;<German>\nk1;hello;bonjour;hallo\n";
  // 300 bytes without a semicolon form one cell, as happens to a header written with another
  // separator.
  const std::string comma300 = std::string(300, 'x') + "\n";
  struct Case
  {
    std::string text;
    // Part of a name is enough: "Engl" finds <English>. The key column is not searched, so "ID"
    // gives -1 although the header has it.
    const char *lang;
    // Counted from the column after the key. Separators and line ends inside quotes do not count,
    // so <French> is still column 1 behind the quoted cells. A cell of 255 bytes can be read and
    // one of 256 cannot, wherever it stands before the match.
    int col;
  } cases[] = {
    {header, "English", 0},
    {header, "French", 1},
    {header, "German", 2},
    {header, "ID", -1},
    {header, "Russian", -1},
    {header, "Engl", 0},
    {header, "", 0},
    {"ID;English;French\n", "French", 1},
    {"\xEF\xBB\xBFID;<English>;<French>\n", "French", 1},
    {"\"ID;x\";\"<Eng\nlish>\";<French>\n", "French", 1},
    {"ID,English,French\n", "English", -1},
    {"ID;<English>", "English", -1},
    {"\nID;<English>\n", "English", -1},
    {"", "English", -1},
    {std::string(255, 'x') + ";<English>\n", "English", 0},
    {"ID;" + std::string(256, 'x') + "\n", "English", LOC_CSV_HEADER_TOO_LONG},
    {"ID;" + std::string(5000, 'x') + ";<English>\n", "English", LOC_CSV_HEADER_TOO_LONG},
    {comma300, "English", LOC_CSV_HEADER_TOO_LONG},
  };
  for (const Case &c : cases)
  {
    LogCapture log;
    EXPECT_EQ(LocalizationTable::getColForLang(c.text.c_str(), int(c.text.size()), c.lang), c.col)
      << c.text << " / " << c.lang;
    // Only the unreadable header is logged; a language that is merely absent gives -1 in silence,
    // which leaves the message to the caller.
    EXPECT_EQ(log.count("CSV header is too long, make sure the CSV separator is semicolon"),
      c.col == LOC_CSV_HEADER_TOO_LONG ? 1 : 0);
  }
  // A null text gives -1 even with a length that claims 4 bytes, and so does a null language.
  EXPECT_EQ(LocalizationTable::getColForLang(nullptr, 4, "English"), -1);
  EXPECT_EQ(LocalizationTable::getColForLang(header.c_str(), int(header.size()), nullptr), -1);
}

TEST(LocCsvParser, MultiColumnParser)
{
  const std::string text = "ID;<English>;<French>;<German>\nk1;hello;bonjour;hallo\nk2;yes\n";
  RecordingCB cb;
  // The position is the language id and the number is the header column: id 1 reads column 2, so
  // hallo is recorded as k1@1.
  const int cols[] = {0, 2};
  ASSERT_TRUE(LocalizationTable::parseCsvV2Full(text.c_str(), int(text.size()), tmv::Span<const int>(cols), &cb, true));
  // Missing fields are empty values.
  EXPECT_EQ(cb.values, vals({"k1@0=hello", "k1@1=hallo", "k2@0=yes", "k2@1="}));
  // The text has three lines, and the header is not counted as a row.
  EXPECT_EQ(cb.reserved, 2);

  // A later language wins a shared column; -1 takes none.
  RecordingCB shared;
  const int same[] = {1, -1, 1};
  ASSERT_TRUE(LocalizationTable::parseCsvV2Full(text.c_str(), int(text.size()), tmv::Span<const int>(same), &shared, true));
  // Ids 0 and 2 both ask for column 1 and id 2 gets it. Id 0 is given no value at all, not even an
  // empty one.
  EXPECT_EQ(shared.values, vals({"k1@2=bonjour", "k2@2="}));

  LogCapture log;
  RecordingCB none;
  const int nothing[] = {-1, -1};
  EXPECT_FALSE(LocalizationTable::parseCsvV2Full(text.c_str(), int(text.size()), tmv::Span<const int>(nothing), &none, true));
  // An empty list of columns fails like a list of -1 only, each call logging the message once.
  EXPECT_FALSE(LocalizationTable::parseCsvV2Full(text.c_str(), int(text.size()), {}, &none, true));
  EXPECT_EQ(log.count("parseCsvV2Full found no required translations"), 2);
  EXPECT_TRUE(none.values.empty());

  // The text ending inside quotes while the rest of a row is stepped over is reported, and the parse stands.
  log.clear();
  RecordingCB quotes;
  // Column 0 is read before the quote opens, and the quote then swallows the k2 row. The
  // single-column parser returns false for a text of this shape.
  const std::string open = "ID;<English>\nk1;a;\"b\nk2;c\n";
  const int first[] = {0};
  EXPECT_TRUE(LocalizationTable::parseCsvV2Full(open.c_str(), int(open.size()), tmv::Span<const int>(first), &quotes, true));
  EXPECT_EQ(quotes.values, vals({"k1@0=a"}));
  EXPECT_EQ(log.count("Non-paired quotation marks in csv file "), 1);

  // Keys are limited as in the single-column parser.
  log.clear();
  RecordingCB longKey;
  const std::string tooLong = "ID;<English>\nk1;a\n" + std::string(300, 'k') + ";b\n";
  EXPECT_FALSE(
    LocalizationTable::parseCsvV2Full(tooLong.c_str(), int(tooLong.size()), tmv::Span<const int>(first), &longKey, true));
  // The row ahead of the long key was already handed over and stays.
  EXPECT_EQ(longKey.values, vals({"k1@0=a"}));
  EXPECT_EQ(log.count("Too long key in CSV, len = 300"), 1);
}
