// JSON read from one zstd frame: a frame that fits the window is read as
// text; a longer one streams through the window half by half.
#include "direct_json_parse.h"
#include <memory>
#include <nivlo/nivlo_json/direct_json.h>
#include <string.h>
#include <zstd.h>

namespace
{
// A decoder grown past this (by a frame of a large window) is freed after its read rather than kept.
constexpr size_t KEPT_DECODER_BYTES = size_t(1) << 20;

// The thread's decoder between reads: making one costs more than reading a small frame. A read takes it
// out of the slot, so a read that starts while another is under way makes its own.
struct KeptDecoder
{
  ZSTD_DStream *stream = nullptr;
  ~KeptDecoder() { ZSTD_freeDStream(stream); }
};
thread_local KeptDecoder kept_decoder;

ZSTD_DStream *take_decoder()
{
  ZSTD_DStream *d = kept_decoder.stream;
  kept_decoder.stream = nullptr;
  if (!d)
    return ZSTD_createDStream();
  // A read that stopped inside its frame left the decoder there.
  if (ZSTD_isError(ZSTD_DCtx_reset(d, ZSTD_reset_session_only)))
  {
    ZSTD_freeDStream(d);
    return ZSTD_createDStream();
  }
  return d;
}

void give_back_decoder(ZSTD_DStream *d)
{
  if (!d)
    return;
  if (kept_decoder.stream || ZSTD_sizeof_DStream(d) > KEPT_DECODER_BYTES)
    ZSTD_freeDStream(d);
  else
    kept_decoder.stream = d;
}

struct ZstdStreamState
{
  ZSTD_DStream *stream = nullptr;
  ZSTD_inBuffer in{};
  std::unique_ptr<char[]> window;
  size_t windowSize = 0;
  std::string *errorMessage = nullptr;

  ~ZstdStreamState() { give_back_decoder(stream); }
};

enum class Fill
{
  Error,
  More,
  Complete,
};

// Decompresses into [dst, dst + room) until it is full or the frame ends. A
// frame cut short (the input used up before its end) is an error: the window
// must never be read past the bytes produced.
Fill fill(ZstdStreamState &st, char *dst, size_t room, size_t &produced)
{
  ZSTD_outBuffer out{dst, room, 0};
  for (;;)
  {
    const size_t inBefore = st.in.pos, outBefore = out.pos;
    const size_t res = ZSTD_decompressStream(st.stream, &out, &st.in);
    produced = out.pos;
    if (ZSTD_isError(res))
      return Fill::Error;
    if (res == 0)
      return Fill::Complete;
    if (out.pos == out.size)
      return Fill::More;
    if (st.in.pos == st.in.size && inBefore == st.in.pos && outBefore == out.pos)
      return Fill::Error;
  }
}

bool update_stream_cb(DirectJsonParser &p, void *user_data)
{
  ZstdStreamState &st = *static_cast<ZstdStreamState *>(user_data);
  char *w = st.window.get();
  const size_t half = st.windowSize / 2;
  memmove(w, w + half, half);
  size_t produced = 0;
  const Fill f = fill(st, w + half, half, produced);
  if (f == Fill::Error)
  {
    *st.errorMessage = "ZSTD decompression error";
    return false;
  }
  p.textStart = w;
  p.cursor -= half;
  p.shift += int64_t(half);
  if (f == Fill::More)
  {
    p.dataEnd = w + st.windowSize;
    p.refillLimit = w + half;
  }
  else
    p.dataEnd = p.refillLimit = w + half + produced;
  return true;
}
} // namespace

bool parse_json_zstd_stream_with_window(HSRAVODIZVM vm, const void *data, size_t size, std::string &error_message,
  size_t window)
{
  ZstdStreamState st;
  st.stream = take_decoder();
  st.windowSize = window;
  st.window.reset(new char[window + 16]());
  st.in = {data, size, 0};
  st.errorMessage = &error_message;
  size_t produced = 0;
  const Fill f = st.stream ? fill(st, st.window.get(), window, produced) : Fill::Error;
  if (f == Fill::Error)
  {
    error_message = "ZSTD decompression error";
    return false;
  }
  if (produced == 0)
  {
    error_message = "ZSTD decompression error: no data";
    return false;
  }
  char *w = st.window.get();
  if (f == Fill::Complete)
    return parse_json_directly_to_nivlo(vm, w, w + produced, error_message);

  DirectJsonParser parser(vm, update_stream_cb, &st);
  parser.textStart = parser.cursor = w;
  parser.dataEnd = w + window;
  parser.refillLimit = w + window / 2;
  if (memcmp(w, "\xEF\xBB\xBF", 3) == 0)
    parser.textStart = parser.cursor = w + 3;
  if (parser.parseDocument())
    return true;
  // A failed refill is reported as the parser saw it, at its position.
  error_message = parser.errorMessage();
  return false;
}

bool parse_json_zstd_stream_directly_to_nivlo(HSRAVODIZVM vm, const void *data, size_t size,
  std::string &error_message)
{
  return parse_json_zstd_stream_with_window(vm, data, size, error_message, DIRECT_JSON_ZSTD_WINDOW);
}
