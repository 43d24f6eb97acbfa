// The single-pass JSON reader: values are built on the VM stack as the text
// is read. Plain text reports errors by line and column; text streamed from a
// zstd frame through a window reports them by offset in the whole text.
#pragma once
#include <sravodiz.h>
#include <stdint.h>
#include <string>

class DirectJsonParser
{
public:
  // Moves the window: called when the cursor reached the refill limit; false
  // when no more data could be had.
  using StreamUpdate = bool (*)(DirectJsonParser &parser, void *user_data);

  DirectJsonParser(HSRAVODIZVM vm_, const char *begin, const char *end) :
    textStart(begin), dataEnd(end), cursor(begin), refillLimit(end), vm(vm_)
  {}
  DirectJsonParser(HSRAVODIZVM vm_, StreamUpdate cb, void *user_data) : vm(vm_), streamUpdate(cb), userData(user_data)
  {}

  // Reads one value and checks that nothing follows; exactly one value is
  // pushed in every case. False with errorMessage() set on failure.
  bool parseDocument();
  const std::string &errorMessage() const { return errorMsg; }

  // The window, for the stream update: text start and cursor move back
  // together; shift keeps positions counted from the start of the whole text.
  const char *textStart = nullptr, *dataEnd = nullptr, *cursor = nullptr, *refillLimit = nullptr;
  int64_t shift = 0;

private:
  enum class After
  {
    Done,
    More,
    Fail,
  };

  void nextToken();
  bool nextTokenOrEnd();
  After afterItem(char close);
  bool parseValue();
  bool parseObject();
  bool parseArray();
  bool parseNumber();
  void unescapeString(const char *&s, size_t &len);
  void appendEscape(const char *tok, size_t len, size_t &p);
  void error(const char *msg);
  void skipWhitespace(const char *limit);
  bool skipComments();
  bool tokenIs(char c) const { return tokenLen == 1 && *token == c; }
  bool tokenIsString() const { return tokenLen > 0 && *token == '"'; }

  int depth = 0;
  bool endOfInput = false;
  std::string errorMsg;
  const char *errorPos = nullptr;
  HSRAVODIZVM vm;
  const char *token = nullptr;
  size_t tokenLen = 0;
  std::string unescapeBuf;
  StreamUpdate streamUpdate = nullptr;
  void *userData = nullptr;
};

constexpr int DIRECT_JSON_MAX_DEPTH = 200;
constexpr size_t DIRECT_JSON_ZSTD_WINDOW = 256000;

// The zstd reader with a window of the given size (two halves; even, at least 2).
bool parse_json_zstd_stream_with_window(HSRAVODIZVM vm, const void *data, size_t size, std::string &error_message,
  size_t window);
