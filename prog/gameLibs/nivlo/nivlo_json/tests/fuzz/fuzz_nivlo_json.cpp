// The direct JSON reader under libFuzzer. Each input is read as text, and compressed and
// streamed through a 64-byte window. Every read pushes one value (a stream refused before reading pushes
// none); an accepted value written compactly reads back to the same text; what RapidJSON accepts (within
// 200 levels) is accepted as text, and streamed when no token or whitespace run is longer than half the
// window (inputs without zero bytes). Every VM block an input took in the run's one VM must have gone back
// after it.
#include "direct_json/direct_json_parse.h"
#include <nivlo/nivlo_json/direct_json.h>
#include "fuzzVm.h"
#include <rapidjson/document.h>
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <zstd.h>

namespace
{
constexpr size_t WINDOW = 64;

[[noreturn]] void fail(const char *what, const std::string &detail = std::string())
{
  fprintf(stderr, "%s %s\n", what, detail.c_str());
  abort();
}

int depth_of(const rapidjson::Value &v)
{
  int d = 0;
  if (v.IsArray())
    for (const rapidjson::Value &e : v.GetArray())
      d = std::max(d, depth_of(e));
  else if (v.IsObject())
    for (const auto &m : v.GetObject())
      d = std::max(d, depth_of(m.value));
  else
    return 0;
  return d + 1;
}

// The longest string, number or word token and the longest whitespace run of standard JSON text.
void longest_spans(const std::string &t, size_t &token, size_t &space)
{
  token = space = 0;
  for (size_t i = 0; i < t.size();)
  {
    const size_t from = i;
    const char c = t[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r')
    {
      while (i < t.size() && (t[i] == ' ' || t[i] == '\t' || t[i] == '\n' || t[i] == '\r'))
        i++;
      space = std::max(space, i - from);
      continue;
    }
    if (c == '"')
    {
      for (i++; i < t.size() && t[i] != '"'; i++)
        i += t[i] == '\\';
      i++;
    }
    else if (strchr("{}[],:", c))
      i++;
    else
      while (i < t.size() && !strchr("{}[],: \t\n\r\"", t[i]))
        i++;
    token = std::max(token, i - from);
  }
}

// The run's compression context: ZSTD_compress would make and free one for every input.
ZSTD_CCtx *compressor()
{
  static ZSTD_CCtx *const cctx = [] {
    ZSTD_CCtx *c = ZSTD_createCCtx();
    if (!c)
      fail("no zstd compression context");
    atexit([] { ZSTD_freeCCtx(compressor()); });
    return c;
  }();
  return cctx;
}

// After an accepted read: the value on top, written and read again, gives the same text.
void check_round_trip(SQVM *v)
{
  const std::string text = directly_convert_nivlo_val_to_json_string(v, -1, false);
  std::string err;
  if (!parse_json_directly_to_nivlo(v, text.data(), text.data() + text.size(), err))
    fail("written text not read back:", err + " " + text);
  const std::string again = directly_convert_nivlo_val_to_json_string(v, -1, false);
  sq_poptop(v);
  if (again != text)
    fail("value changed on the way back:", text + " / " + again);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size > 4096)
    return 0;
  const std::string text(reinterpret_cast<const char *>(data), size);
  bool asText = false, streamed = false;
  fuzzvm::run(fuzzvm::vm(), "the reads", [&](SQVM *v) {
    const SQInteger top = sq_gettop(v);

    std::string err;
    asText = parse_json_directly_to_nivlo(v, text.data(), text.data() + text.size(), err);
    if (sq_gettop(v) != top + 1)
      fail("text read did not push one value");
    if (asText == !err.empty())
      fail("outcome and message disagree:", err);
    if (asText)
      check_round_trip(v);
    sq_settop(v, top);

    std::string frame(ZSTD_compressBound(size), '\0');
    frame.resize(ZSTD_compressCCtx(compressor(), frame.data(), frame.size(), text.data(), size, 1));
    err.clear();
    streamed = parse_json_zstd_stream_with_window(v, frame.data(), frame.size(), err, WINDOW);
    if (sq_gettop(v) != top + 1 && !(sq_gettop(v) == top && !streamed && size == 0))
      fail("stream read did not push one value:", err);
    if (streamed)
      check_round_trip(v);
    sq_settop(v, top);
  });

  // RapidJSON takes a zero byte for the end of its input, and skips a leading EF, BB and BF each on its own
  // as if it were a part of a byte-order mark.
  size_t bomPart = 0;
  for (const char b : {'\xEF', '\xBB', '\xBF'})
    bomPart += bomPart < size && text[bomPart] == b;
  const bool comparable = text.find('\0') == std::string::npos && (bomPart == 0 || text.compare(0, 3, "\xEF\xBB\xBF") == 0);
  rapidjson::Document doc;
  doc.Parse<rapidjson::kParseIterativeFlag>(text.data(), text.size());
  if (comparable && !doc.HasParseError() && depth_of(doc) <= DIRECT_JSON_MAX_DEPTH)
  {
    if (!asText)
      fail("RapidJSON accepts what the text reader refused:", text);
    size_t token = 0, space = 0;
    longest_spans(text, token, space);
    if (!streamed && token <= WINDOW / 2 && space < WINDOW / 2)
      fail("RapidJSON accepts what the stream reader refused:", text);
  }
  return 0;
}
