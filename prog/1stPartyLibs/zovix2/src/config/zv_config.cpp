/*
 * Holds configuration as keys with a set of values each, at global level and in named sections,
 * and fills it from files, text buffers or command lines. Loading hands the text to
 * ZvConfigParser, which adds to values and sections and reports through lastError. The
 * command-line readers write to the same global values. The getters do not change anything: for a
 * missing name they return a default or one of the shared empty objects.
 */
#include <zovix2/zv_config.h>
#include <zovix2/zv_debug.h>
#include <zovix2/zv_fs.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

const zv::string_set ZvConfigSection::nilStringSet;
const zv::string ZvConfigSection::nilString;
const ZvConfigSection ZvConfig::nilSection;

// Sections.

const zv::string &ZvConfigSection::getStr(const zv::string &key) const
{
  Values::const_iterator it = values.find(key);
  // nilString is static, so the reference is valid for a missing key too. With several values the
  // one at the start of the set is returned.
  return it != values.end() && !it->second.empty() ? *it->second.begin() : nilString;
}

// Returns a copy, since def may be a temporary. A key stored with an empty value gives that empty
// string, not def.
zv::string ZvConfigSection::getStr(const zv::string &key, const zv::string &def) const
{
  Values::const_iterator it = values.find(key);
  return it != values.end() && !it->second.empty() ? *it->second.begin() : def;
}

bool ZvConfigSection::getBool(const zv::string &key, bool def) const
{
  const zv::string &v = getStr(key);
  if (v.empty())
    return def;
  const char *s = v.c_str();
  // def covers a missing or empty value only; other text outside this list, such as "2", is false.
  return !strcmp(s, "1") || !strcasecmp(s, "true") || !strcasecmp(s, "yes") || !strcasecmp(s, "on");
}

int ZvConfigSection::getInt(const zv::string &key, int def) const
{
  const zv::string &v = getStr(key);
  if (v.empty())
    return def;
  // Takes the leading decimal digits: "12abc" gives 12, and "abc" gives 0 rather than def.
  return (int)strtol(v.c_str(), nullptr, 10);
}

const zv::string_set &ZvConfigSection::getStrSet(const zv::string &key) const
{
  Values::const_iterator it = values.find(key);
  return it != values.end() ? it->second : nilStringSet;
}

zv::string_set ZvConfigSection::getKeys() const
{
  zv::string_set keys;
  for (const auto &kv : values)
    keys.insert(keys.end(), kv.first);
  return keys;
}

void ZvConfigSection::dumpDebug() const
{
  for (const auto &kv : values)
    for (const zv::string &v : kv.second)
      ZvDebug::out("%s = %s", kv.first.c_str(), v.c_str());
}

// Files and texts.

bool ZvConfig::load(const ZvPath &path)
{
  zv::bytes text;
  if (!ZvFs::loadFile(path, text))
  {
    lastError = "Couldn't read file " + path.str();
    return false;
  }
  // Cleared only after the file has been read, so a failed read keeps the old values. Sections are
  // not cleared, and the new text adds to them.
  values.clear();
  return parse(text, path.base(), false);
}

bool ZvConfig::load(const ZvPath &path, const zv::string_set &defines)
{
  // The defines must be in place before parsing, because #ifdef tests for keys in these values.
  // After a failed read they are all that is left at global level.
  values.clear();
  for (const zv::string &d : defines)
    values[d].insert("1");
  zv::bytes text;
  if (!ZvFs::loadFile(path, text))
  {
    lastError = "Couldn't read file " + path.str();
    return false;
  }
  return parse(text, path.base(), false);
}

bool ZvConfig::parse(const zv::bytes &text, bool clearGlobal) { return parse(text, ZvPath(), clearGlobal); }

bool ZvConfig::parse(const zv::bytes &text, const ZvPath &base, bool clearGlobal)
{
  if (clearGlobal)
    values.clear();
  // The parser writes its message into lastError. Values stored before an error stay.
  ZvConfigParser parser(lastError);
  return parser.parse(text, values, sections, base);
}

void ZvConfig::clear()
{
  values.clear();
  sections.clear();
}

const ZvConfigSection &ZvConfig::getSection(const zv::string &name) const
{
  Sections::const_iterator it = sections.find(name);
  return it != sections.end() ? it->second : nilSection;
}

zv::string_set ZvConfig::getSectionNames() const
{
  zv::string_set names;
  for (const auto &kv : sections)
    names.insert(names.end(), kv.first);
  return names;
}

void ZvConfig::dumpDebug() const
{
  ZvConfigSection::dumpDebug();
  for (const auto &kv : sections)
  {
    ZvDebug::out("[%s]", kv.first.c_str());
    kv.second.dumpDebug();
  }
}

// Command lines.

namespace
{
// One switch waiting for its value; a switch that gets none takes "1".
class PendingKey
{
public:
  explicit PendingKey(ZvConfigSection::Values &v) : values(v) {}
  // Covers a switch at the end of the line: leaving the reader's scope stores its "1", on an early
  // return as well.
  ~PendingKey() { flush(); }
  bool has() const { return pending; }
  void start(zv::string k)
  {
    // A switch followed by another switch had no value, so it is settled before its key is
    // overwritten.
    flush();
    key = std::move(k);
    // A lone "-" or "--" leaves an empty key, which is not made pending.
    pending = !key.empty();
  }
  void give(const char *value)
  {
    values[key].insert(value);
    pending = false;
  }
  void flush()
  {
    if (pending)
      give("1");
  }

private:
  ZvConfigSection::Values &values;
  zv::string key;
  bool pending = false;
};
} // namespace

// "-v --out a.txt" stores v=1 and out=a.txt. An argument that begins with '-' is read as a switch,
// never as a value. A value with no switch waiting for it ends the parse with false, and what was
// stored before remains.
bool ZvConfig::parseCommandLine(const char *const *argv, int argc, int first)
{
  PendingKey key(values);
  for (int i = first; i < argc; ++i)
  {
    const char *a = argv[i];
    if (!a)
      continue;
    if (a[0] == '-')
      key.start(a + (a[1] == '-' ? 2 : 1));
    else if (key.has())
      key.give(a);
    else
    {
      ZvDebug::out("Unexpected parameter %s", a);
      return false;
    }
  }
  return true;
}

bool ZvConfig::parseCommandLineWithColon(const char *const *argv, int argc, int first)
{
  PendingKey key(values);
  for (int i = first; i < argc; ++i)
  {
    const char *a = argv[i];
    if (!a)
      continue;
    // Splits at the first colon, so "host:a:b" stores "a:b" under host. Such an argument is
    // complete in itself and does not serve as the value of a waiting switch, which gets "1".
    if (const char *colon = strchr(a, ':'))
    {
      key.flush();
      values[zv::string(a, colon - a)].insert(colon + 1);
    }
    else if (a[0] == '-')
      key.start(a + 1);
    else if (key.has())
      key.give(a);
    else
      ZvDebug::out("ZvConfig: Skipping unexpected parameter '%s'", a);
  }
  return true;
}

void ZvConfig::parseCommandLineDelim(const char *const *argv, int argc, char delim, int first)
{
  for (int i = first; i < argc; ++i)
  {
    const char *a = argv[i];
    if (!a)
      continue;
    if (a[0] != '-')
    {
      ZvDebug::out("Unexpected parameter %s", a);
      continue;
    }
    const char *rest = a + (a[1] == '-' ? 2 : 1);
    // A zero delim would match the end of the string, so it is ruled out and the switches are then
    // stored whole with "1". With '=', "--size=10" stores size=10.
    if (const char *d = strchr(rest, delim); d && delim)
      values[zv::string(rest, d - rest)].insert(d + 1);
    else
      values[rest].insert("1");
  }
}
