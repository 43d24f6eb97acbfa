// Script values written as JSON text, into a string or through zstd.
#include "direct_json_write.h"
#include <algorithm>
#include <charconv>
#include <debug/tmv_fatal.h>
#include <inttypes.h>
#include <math.h>
#include <sqarray.h>
#include <sqstring.h>
#include <sqtable.h>
#include <stdio.h>
#include <string.h>
#include <vector>

namespace
{
// Turns a script value into JSON text by recursion: convertObject hands tables and arrays to their
// own methods, which call it again for their elements. Output goes through the virtual write
// overloads, so the same pass can fill a std::string or feed a compressor. A container that the
// walk refuses to enter becomes null. On the zstd route the text gathers in a stage, is compressed
// into a small buffer and passed to the caller's sink; flushRemainingData must come last, because
// it ends the frame.
const char *const WALK_NAME = "JSON writer";

struct KeyVal
{
  // Counted references: converting one entry may run script that changes the table, and the
  // remaining entries must stay alive until they are written.
  SQObjectPtr key, val;
};

bool needs_escaping(const char *s, int n)
{
  for (int i = 0; i < n; i++)
  {
    // Where char is signed, a UTF-8 byte such as 0xC3 would be negative without the cast and pass
    // for a control character.
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == '"' || c == '\\')
      return true;
  }
  return false;
}

bool is_nonempty_container(const HSQOBJECT &o)
{
  if (sq_type(o) == OT_ARRAY)
    return _array(o)->Size() > 0;
  if (sq_type(o) == OT_TABLE)
    return _table(o)->CountUsed() > 0;
  return false;
}

// The texts bring their own quotes and hold nothing to escape, so convertObject writes them as
// they are.
const char *placeholder(SQObjectType t)
{
  switch (t)
  {
    case OT_CLOSURE: return "\"<closure>\"";
    case OT_NATIVECLOSURE: return "\"<native closure>\"";
    case OT_GENERATOR: return "\"<generator>\"";
    case OT_USERDATA: return "\"<userdata>\"";
    case OT_USERPOINTER: return "\"<userpointer>\"";
    case OT_THREAD: return "\"<thread>\"";
    case OT_CLASS: return "\"<class>\"";
    case OT_INSTANCE: return "\"<instance>\"";
    case OT_WEAKREF: return "\"<weakref>\"";
    default: return "\"<unknown>\"";
  }
}
} // namespace

// Copies stretches of ordinary bytes whole and stops only at a byte that needs an escape. For a"b
// the loop writes a and then \", and the write after the loop adds b. Bytes from 0x80 up pass
// unchanged.
void DirectJsonWriter::writeEscapedString(const char *s, int n)
{
  write('"');
  if (!needs_escaping(s, n))
  {
    write(s, n);
    write('"');
    return;
  }
  static const char hex[] = "0123456789ABCDEF";
  int from = 0; // start of the run of bytes written as they are
  for (int i = 0; i < n; i++)
  {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\')
      continue;
    write(s + from, i - from);
    from = i + 1;
    char esc = 0;
    switch (c)
    {
      case '"': esc = '"'; break;
      case '\\': esc = '\\'; break;
      case '\b': esc = 'b'; break;
      case '\t': esc = 't'; break;
      case '\n': esc = 'n'; break;
      case '\f': esc = 'f'; break;
      case '\r': esc = 'r'; break;
      default: break; // the vertical tab too: "\v" is no JSON escape
    }
    if (esc)
    {
      const char pair[2] = {'\\', esc};
      write(pair, 2);
    }
    else
    {
      const char u[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
      write(u, 6);
    }
  }
  write(s + from, n - from);
  write('"');
}

void DirectJsonWriter::writeFloat(SQFloat f)
{
  const double d = double(f);
  if (!isfinite(d))
  {
    write("null", 4);
    return;
  }
  // As "%.9g" writes it in the "C" locale, whatever locale the process runs in.
  char buf[32];
  char *end = std::to_chars(buf, buf + 28, d, std::chars_format::general, 9).ptr;
  *end = 0;
  // Keeps a whole float from reading back as an integer: 3.0 leaves to_chars as 3 and gets its .0
  // back, while 1e+20 stays as it is.
  if (!strpbrk(buf, ".eE"))
  {
    *end++ = '.';
    *end++ = '0';
  }
  write(buf, int(end - buf));
}

void DirectJsonWriter::convertObject(const HSQOBJECT &o)
{
  switch (sq_type(o))
  {
    case OT_NULL: write("null", 4); return;
    case OT_BOOL:
      if (sq_objtobool(&o))
        write("true", 4);
      else
        write("false", 5);
      return;
    case OT_INTEGER:
    {
      char buf[24];
      write(buf, snprintf(buf, sizeof(buf), "%" PRId64, int64_t(_integer(o))));
      return;
    }
    case OT_FLOAT: writeFloat(_float(o)); return;
    case OT_STRING: writeEscapedString(_stringval(o), int(_string(o)->_len)); return;
    case OT_TABLE: writeTable(o); return;
    case OT_ARRAY: writeArray(o); return;
    default: write(placeholder(sq_type(o))); return;
  }
}

// Copies the entries first and writes from the copy, because sq_tostring on a key can call a
// _tostring metamethod, and script run there could change the table in the middle of an iteration.
void DirectJsonWriter::writeTable(const HSQOBJECT &o)
{
  SQTable *table = _table(o);
  if (table->CountUsed() == 0)
  {
    write("{}", 2);
    return;
  }
  if (!walk.enter(table, WALK_NAME))
  {
    write("null", 4);
    return;
  }
  std::vector<KeyVal> tableEntries;
  tableEntries.reserve(size_t(table->CountUsed()));
  std::vector<uint32_t> order;
  order.reserve(size_t(table->CountUsed()));
  bool allStrings = true;
  SQObjectPtr pos, key, val;
  size_t counter = 0;
  for (SQInteger p; (p = table->Next(false, pos, key, val)) >= 0; pos = SQObjectPtr(p))
  {
    allStrings = allStrings && sq_type(key) == OT_STRING;
    order.push_back(uint32_t(tableEntries.size()));
    tableEntries.push_back({key, val});
    counter++;
  }
  G_ASSERT(counter == tableEntries.size());
  // Sorting makes the text independent of the hash order. One non-string key turns it off for the
  // whole table, since strcmp needs text on both sides. Indices are sorted, so the counted pairs
  // stay where they are.
  if (allStrings)
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b)
      { return strcmp(_stringval(tableEntries[a].key), _stringval(tableEntries[b].key)) < 0; });

  write('{');
  bool indented = false;
  for (size_t i = 0; i < order.size(); i++)
  {
    if (i == 0)
    {
      if (pretty)
      {
        write('\n');
        depth++;
        indented = true;
        writeIndent();
      }
    }
    else
    {
      write(',');
      if (pretty)
      {
        write('\n');
        writeIndent();
      }
    }
    const KeyVal &kv = tableEntries[order[i]];
    if (sq_type(kv.key) == OT_STRING)
    {
      writeEscapedString(_stringval(kv.key), int(_string(kv.key)->_len));
      if (pretty)
        write(": ", 2);
      else
        write(':');
    }
    else
    {
      const SQInteger top = sq_gettop(vm);
      sq_pushobj(vm, kv.key);
      const char *s = nullptr;
      SQInteger len = 0;
      // s points into the string on the VM stack, so it has to be written before sq_settop drops
      // that string.
      if (SQ_SUCCEEDED(sq_tostring(vm, -1)) && SQ_SUCCEEDED(sq_getstringandsize(vm, -1, &s, &len)))
        writeEscapedString(s, int(len));
      else
        write("\"<type conversion error>\"");
      sq_settop(vm, top);
      write(": ", 2);
    }
    convertObject(kv.val);
  }
  if (indented)
    depth--;
  if (pretty)
  {
    write('\n');
    writeIndent();
  }
  write('}');
  walk.leave();
}

// Up to five elements share a line if none is a non-empty container and their estimated width is
// at most 50. A string counts its length, anything else 6: five integers make 30 and fit, a
// 40-character string with two integers makes 52 and does not.
bool DirectJsonWriter::isSingleLine(const HSQOBJECT &arr) const
{
  const auto &values = _array(arr)->_values;
  if (values.size() > 5)
    return false;
  SQInteger sum = 0;
  for (SQInteger i = 0, n = values.size(); i < n; i++)
  {
    const SQObjectPtr &e = values[i];
    if (is_nonempty_container(e))
      return false;
    sum += sq_type(e) == OT_STRING ? _string(e)->_len : 6;
    if (sum > 50)
      return false;
  }
  return true;
}

void DirectJsonWriter::writeArray(const HSQOBJECT &o)
{
  SQArray *arr = _array(o);
  if (arr->Size() == 0)
  {
    write("[]", 2);
    return;
  }
  if (!walk.enter(arr, WALK_NAME))
  {
    write("null", 4);
    return;
  }
  write('[');
  // Decided once, before the first element, so the opening and closing breaks and the depth agree
  // even if the array changes meanwhile.
  const bool multiLine = pretty && !isSingleLine(o);
  if (multiLine)
  {
    write('\n');
    depth++;
    writeIndent();
  }
  // The array may change under a key's _tostring: the size is read every time.
  for (SQInteger i = 0; i < arr->Size(); i++)
  {
    if (i > 0)
    {
      if (multiLine)
      {
        write(",\n", 2);
        writeIndent();
      }
      else if (pretty)
        write(", ", 2);
      else
        write(',');
    }
    // A counted copy keeps the element alive if script run during its conversion removes it from
    // the array.
    const SQObjectPtr e = arr->_values[i];
    convertObject(e);
  }
  if (multiLine)
  {
    depth--;
    write('\n');
    writeIndent();
  }
  write(']');
  walk.leave();
}

DirectJsonZstdWriter::DirectJsonZstdWriter(HSRAVODIZVM vm_, DirectJsonSink sink_, void *user_data) :
  DirectJsonWriter(vm_, false), sink(sink_), userData(user_data)
{
  ctx = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(ctx, ZSTD_c_compressionLevel, 1);
  outBuf = new char[OUT_SIZE]();
  zstdOutBuffer = {outBuf, OUT_SIZE, 0};
}

DirectJsonZstdWriter::~DirectJsonZstdWriter()
{
  // Needs the context and the buffer, so it comes before both are freed. The sink may be called
  // from here, so it and userData must still be valid when the writer is destroyed.
  flushRemainingData();
  ZSTD_freeCCtx(ctx);
  delete[] outBuf;
}

void DirectJsonZstdWriter::write(const char *text) { stage(text, strlen(text)); }

// Flushes first when the data does not fit: with 8000 bytes staged, 300 more would pass 8192, so
// the 8000 are compressed and the 300 start the stage anew. Data longer than the stage skips it,
// but after the flush, to keep the order.
void DirectJsonZstdWriter::stage(const char *data, size_t length)
{
  if (staged + length > STAGE_SIZE)
  {
    flushStage();
    if (length > STAGE_SIZE)
    {
      writeCompressed(data, length);
      return;
    }
  }
  memcpy(stageBuf + staged, data, length);
  staged += length;
}

void DirectJsonZstdWriter::flushStage()
{
  if (staged)
    writeCompressed(stageBuf, staged);
  staged = 0;
}

void DirectJsonZstdWriter::passOutput()
{
  if (zstdOutBuffer.pos)
    sink(outBuf, zstdOutBuffer.pos, userData);
  // The buffer is filled again from its start, so the sink must be done with the bytes when it
  // returns.
  zstdOutBuffer.pos = 0;
}

void DirectJsonZstdWriter::writeCompressed(const char *data, size_t length)
{
  G_ASSERT(zstdOutBuffer.pos == 0);
  ZSTD_inBuffer in{data, length, 0};
  while (in.pos < in.size)
  {
    const size_t res = ZSTD_compressStream2(ctx, &zstdOutBuffer, &in, ZSTD_e_continue);
    if (ZSTD_isError(res))
    {
      G_ASSERT(!ZSTD_isError(res));
      return;
    }
    passOutput();
  }
}

void DirectJsonZstdWriter::flushRemainingData()
{
  if (finished)
    return;
  // Set first, so that the destructor's call after an explicit one does nothing; another
  // ZSTD_e_end would append a second, empty frame.
  finished = true;
  flushStage();
  ZSTD_inBuffer in{nullptr, 0, 0};
  size_t remaining = ZSTD_compressStream2(ctx, &zstdOutBuffer, &in, ZSTD_e_end);
  // A non-zero result means the frame still has bytes to give out, as when its tail exceeds the
  // 2048-byte buffer. At zero the frame is closed, and its last piece goes out after the loop.
  while (!ZSTD_isError(remaining) && remaining != 0)
  {
    passOutput();
    remaining = ZSTD_compressStream2(ctx, &zstdOutBuffer, &in, ZSTD_e_end);
  }
  G_ASSERT(!ZSTD_isError(remaining));
  passOutput();
}

std::string directly_convert_nivlo_val_to_json_string(HSRAVODIZVM vm, SQInteger idx, bool pretty)
{
  std::string out;
  out.reserve(240);
  HSQOBJECT o{};
  sq_getstackobj(vm, idx, &o);
  // An HSQOBJECT holds no reference; this one keeps the value alive while its conversion may run
  // script.
  const SQObjectPtr held(o);
  DirectJsonStringWriter writer(vm, pretty, &out);
  writer.convertObject(held);
  return out;
}

void directly_convert_nivlo_val_to_zstd_json(HSRAVODIZVM vm, SQInteger idx, DirectJsonSink sink, void *user_data)
{
  HSQOBJECT o{};
  sq_getstackobj(vm, idx, &o);
  const SQObjectPtr held(o);
  DirectJsonZstdWriter writer(vm, sink, user_data);
  writer.convertObject(held);
  writer.flushRemainingData();
}

std::string nivlo_to_jsonstr(const Sqbind::Object &obj, bool pretty)
{
  HSRAVODIZVM vm = obj.GetVM();
  if (!vm)
    return "null";
  sq_pushobj(vm, obj.GetObject());
  std::string text = directly_convert_nivlo_val_to_json_string(vm, -1, pretty);
  sq_poptop(vm);
  return text;
}
