// The three calls that pass a table: a download project's network figures, the configuration map that a
// waiting thread offers for change, and a decoded bencode dictionary.
#include "scriptCb.h"
#include <debug/tmv_fatal.h>
#include <sqstdlib/sqstdblob.h>
#include <zovix2/zv_bencode.h>
#include <zvd_downloader.h>
#include <math.h>
#include <stdio.h>
#include <string.h>
#include <mutex>

namespace
{
// Expects the table at -3, the key at -2 and the value at -1; key and value are popped, leaving
// the table on top.
void new_slot(HSRAVODIZVM vm)
{
  const SQBool staticVar = SQFalse;
  G_VERIFY(SQ_SUCCEEDED(sq_newslot(vm, -3, staticVar)));
}

// Pushes a new table holding the dictionary's entries in its (ascending) key order.
void push_bdecode_dict(HSRAVODIZVM vm, const ZvParserVal::Dict &dict);

// Pushes the converted value; false (nothing pushed) for null and unknown kinds.
bool push_bdecode_val(HSRAVODIZVM vm, const ZvParserVal &value)
{
  // Since nothing is pushed, the caller's key or index is still on top and is the one thing it has
  // to pop.
  if (value.isNull())
    return false;
  if (value.isInt())
    sq_pushinteger(vm, SQInteger(value.i()));
  else if (value.isString())
  {
    const ZvParserVal::Bytes &bytes = value.t();
    // The type depends on the content: bytes with a zero among them arrive as a blob, others as a
    // string, so one key may give the script either. The empty check keeps memchr from a possibly
    // null data pointer.
    if (!bytes.empty() && memchr(bytes.data(), 0, bytes.size()))
    {
      void *buf = sqstd_createblob(vm, SQInteger(bytes.size()));
      if (!buf)
        return false;
      memcpy(buf, bytes.data(), bytes.size());
    }
    else
      sq_pushstring(vm, bytes.data(), SQInteger(bytes.size()));
  }
  else if (value.isList())
  {
    const ZvParserVal::Array &items = value.l();
    // Created at full length with null elements, so an element that cannot be converted keeps its
    // place: 1, unknown, 3 becomes [1, null, 3]. In a dictionary such an entry is left out.
    sq_newarray(vm, SQInteger(items.size()));
    for (size_t i = 0; i < items.size(); i++)
    {
      sq_pushinteger(vm, SQInteger(i));
      if (push_bdecode_val(vm, items[i]))
        sq_set(vm, -3);
      else
        sq_pop(vm, 1);
    }
  }
  else if (value.isDict())
    push_bdecode_dict(vm, value.d());
  else
    return false;
  return true;
}

void push_bdecode_dict(HSRAVODIZVM vm, const ZvParserVal::Dict &dict)
{
  sq_newtable(vm);
  for (const auto &entry : dict)
  {
    sq_pushstring(vm, entry.first.data(), SQInteger(entry.first.size()));
    if (push_bdecode_val(vm, entry.second))
      new_slot(vm);
    else
      sq_pop(vm, 1);
  }
}

// The script value at idx as the text stored in a configuration map.
std::string map_text(HSRAVODIZVM vm, SQInteger idx)
{
  char buf[64];
  switch (sq_gettype(vm, idx))
  {
    case OT_BOOL:
    {
      SQBool b = SQFalse;
      sq_getbool(vm, idx, &b);
      return b ? "1" : "0";
    }
    case OT_INTEGER:
    {
      SQInteger i = 0;
      sq_getinteger(vm, idx, &i);
      // Only the low 32 bits are kept, read as signed: 3000000000 becomes "-1294967296".
      snprintf(buf, sizeof(buf), "%d", int(int32_t(uint32_t(uint64_t(i)))));
      return buf;
    }
    case OT_FLOAT:
    {
      SQFloat f = 0;
      sq_getfloat(vm, idx, &f);
      // %g keeps six significant digits, so 1234567.0 becomes "1.23457e+06".
      snprintf(buf, sizeof(buf), "%g", double(f));
      return buf;
    }
    case OT_STRING:
    {
      const char *s = "";
      SQInteger len = 0;
      sq_getstringandsize(vm, idx, &s, &len);
      return std::string(s, size_t(len));
    }
    // Null, tables and other kinds become an empty text, which is still stored under the key.
    default: return std::string();
  }
}
} // namespace

void setBdecodeVal(Sqbind::Table table, const char *key, const ZvParserVal &value)
{
  HSRAVODIZVM vm = table.GetVM();
  const SQInteger top = sq_gettop(vm);
  sq_pushobj(vm, table.GetObject());
  sq_pushstring(vm, key, -1);
  if (push_bdecode_val(vm, value))
    new_slot(vm);
  // Also removes the key that is left over when the value was not converted.
  sq_settop(vm, top);
}

void setBdecodeVal(Sqbind::Table array, unsigned long index, const ZvParserVal &value)
{
  HSRAVODIZVM vm = array.GetVM();
  const SQInteger top = sq_gettop(vm);
  sq_pushobj(vm, array.GetObject());
  sq_pushinteger(vm, SQInteger(index));
  // sq_set does not grow an array, so the caller has to size it beyond index first.
  if (push_bdecode_val(vm, value))
    sq_set(vm, -3);
  sq_settop(vm, top);
}

void ScriptCbCalleeNetwork::calcSize(long long bytes, float &value, int &unit)
{
  const double v = double(bytes);
  const float g = float(v / double(1ll << 30));
  const float h = float(v / double(1 << 20));
  const float k = float(v / double(1 << 10));
  // A larger unit is taken from half of it upwards, and the decimal is cut, not rounded: 600 MiB
  // is 0.5859 GiB and gives 0.5 with unit 3. KiB needs more than 1, so 1536 bytes give 1.5 with
  // unit 1 while 1024 bytes stay 1024 with unit 0.
  if (g >= 0.5f)
    unit = 3, value = float(int32_t(double(g) * 10) * 0.1);
  else if (h >= 0.5f)
    unit = 2, value = float(int32_t(double(h) * 10) * 0.1);
  else if (k > 1.f)
    unit = 1, value = float(int32_t(double(k) * 10) * 0.1);
  else
    unit = 0, value = float(bytes);
}

ScriptCbCalleeNetwork::ScriptCbCalleeNetwork(const Sqbind::Object *cb_, const Zovix2DownloaderNetStatus *status,
  bool replace_duplicates) :
  ScriptCbCallee(cb_, replace_duplicates)
{
  G_ASSERT(status);
  const Zovix2DownloaderNetStatus none{};
  // A null status that gets past the assert yields the figures of a value-initialised one.
  const Zovix2DownloaderNetStatus &s = status ? *status : none;
  // The order must match the enum and the rows of KEYS, as all three share one index. SPEED is the
  // sum of the P2P and HTTP speeds.
  const long long bytes[FIGURES] = {s.total, s.downloaded, s.p2pSpeed + s.webSpeed, s.uploadSpeed, s.rest, s.p2pSpeed,
    s.webSpeed};
  for (int i = 0; i < FIGURES; i++)
    calcSize(bytes[i], figures[i].value, figures[i].unit);
  p2pSeeds = s.p2pPeers;
  httpSeeds = s.webSeeds;
  // Keeps the low 32 bits, so a value with all bits set arrives as -1.
  eta = int32_t(uint32_t(uint64_t(s.eta)));
  active = int32_t(s.activeTime);
}

bool ScriptCbCalleeNetwork::doCall(const Sqbind::Object &fn)
{
  static const char *const KEYS[FIGURES][2] = {{"total", "total_m"}, {"downloaded", "downloaded_m"},
    {"speed", "speed_m"}, {"uspeed", "uspeed_m"}, {"rest", "rest_m"}, {"p2p", "p2p_m"}, {"http", "http_m"}};
  return callScript(fn, [this](HSRAVODIZVM vm) {
    sq_newtable(vm);
    auto set_int = [vm](const char *key, SQInteger v) {
      sq_pushstring(vm, key, -1);
      sq_pushinteger(vm, v);
      new_slot(vm);
    };
    for (int i = 0; i < FIGURES; i++)
    {
      sq_pushstring(vm, KEYS[i][0], -1);
      sq_pushfloat(vm, figures[i].value);
      new_slot(vm);
      // The second key carries the unit: a total of 1536 bytes gives total = 1.5 and total_m = 1.
      set_int(KEYS[i][1], figures[i].unit);
    }
    set_int("p2p_seeds", p2pSeeds);
    set_int("http_seeds", httpSeeds);
    set_int("eta", eta);
    set_int("active", active);
    return SQInteger(1);
  });
}

// The script is shown the copy, so the caller's map is touched only for the write-back, under the
// lock.
TableScriptCbOwnerCdnTable::TableScriptCbOwnerCdnTable(std::unique_ptr<Sqbind::Object> &cb_, CdnTable &table,
  ZvEvent &done_) :
  ScriptCbOwner(cb_), copy(table), target(&table), done(&done_)
{}

TableScriptCbOwnerCdnTable::~TableScriptCbOwnerCdnTable()
{
  std::lock_guard<ZvCriticalSection> g(lock);
  // Runs after doCall, so the waiter finds the map complete; a failed or discarded call wakes it
  // too.
  if (!disabled)
    done->set();
}

void TableScriptCbOwnerCdnTable::disable()
{
  // Waits for a write-back in progress, so the caller may let its map and event go once this
  // returns.
  std::lock_guard<ZvCriticalSection> g(lock);
  disabled = true;
}

void TableScriptCbOwnerCdnTable::refuse()
{
  std::lock_guard<ZvCriticalSection> g(lock);
  if (!disabled)
    done->set();
  // Keeps the destructor from touching the event again after the waiter has gone on.
  disabled = true;
}

bool TableScriptCbOwnerCdnTable::doCall(const Sqbind::Object &fn)
{
  // Holds the returned value beyond callScript, which resets the stack before it returns.
  Sqbind::Object result;
  const bool ok = callScript(
    fn,
    [this](HSRAVODIZVM vm) {
      sq_newtable(vm);
      for (const auto &entry : copy)
      {
        sq_pushstring(vm, entry.first.data(), SQInteger(entry.first.size()));
        sq_pushstring(vm, entry.second.data(), SQInteger(entry.second.size()));
        new_slot(vm);
      }
      return SQInteger(1);
    },
    [&result](HSRAVODIZVM vm) {
      HSQOBJECT o;
      sq_getstackobj(vm, -1, &o);
      result = Sqbind::Object(o, vm);
    });
  if (!ok)
    return false;
  HSRAVODIZVM vm = fn.GetVM();
  // Taken only after the script function has finished, so disable() never waits for script code.
  std::lock_guard<ZvCriticalSection> g(lock);
  if (disabled || result.IsNull())
    return true;
  const SQInteger top = sq_gettop(vm);
  sq_pushobj(vm, result.GetObject());
  // The null starts the iteration; each sq_next updates it and pushes a key and a value, which the
  // pop at the end of the loop removes.
  sq_pushnull(vm);
  while (SQ_SUCCEEDED(sq_next(vm, -2)))
  {
    // Entries are merged and other keys skipped: a map of a=1, b=2 and a result {b = 3} give a=1,
    // b=3.
    if (sq_gettype(vm, -2) == OT_STRING)
    {
      const char *key = "";
      SQInteger len = 0;
      sq_getstringandsize(vm, -2, &key, &len);
      (*target)[std::string(key, size_t(len))] = map_text(vm, -1);
    }
    sq_pop(vm, 2);
  }
  sq_settop(vm, top);
  return true;
}

// Takes ownership of the parser.
ScriptCbOwnerBdecode::ScriptCbOwnerBdecode(std::unique_ptr<Sqbind::Object> &cb_, const ZvBencode *parser_) :
  ScriptCbOwner(cb_), parser(parser_)
{}

ScriptCbOwnerBdecode::~ScriptCbOwnerBdecode() = default;

bool ScriptCbOwnerBdecode::doCall(const Sqbind::Object &fn)
{
  return callScript(fn, [this](HSRAVODIZVM vm) {
    // Without a dictionary the function still gets one argument, an empty table.
    if (parser && parser->root.isDict())
    {
      push_bdecode_dict(vm, parser->root.d());
      // The table holds its own copies, so the decoded data is freed before the function runs; a
      // second doCall would pass an empty table.
      parser.reset();
    }
    else
      sq_newtable(vm);
    return SQInteger(1);
  });
}
