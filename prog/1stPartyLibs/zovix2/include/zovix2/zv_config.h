// The SDK's configuration store: keys with sets of text values in a global section and named sections,
// filled from INI-like text (comments, #include, #ifdef blocks) or from command-line arguments.
#pragma once
#include <zovix2/zv_path.h>
#include <zovix2/zv_types.h>

class ZvConfigSection
{
public:
  using Values = zv::map<zv::string, zv::string_set>;
  class ZvConfigParser;

  static const zv::string_set nilStringSet;
  static const zv::string nilString;

  const zv::string &getStr(const zv::string &key) const;
  zv::string getStr(const zv::string &key, const zv::string &def) const;
  bool getBool(const zv::string &key, bool def) const;
  bool getBool(const zv::string &key) const { return getBool(key, false); }
  int getInt(const zv::string &key, int def) const;
  int getInt(const zv::string &key) const { return getInt(key, 0); }
  const zv::string_set &getStrSet(const zv::string &key) const;
  zv::string_set getKeys() const;
  void dumpDebug() const;

  Values values;
};

class ZvConfig : public ZvConfigSection
{
public:
  using Sections = zv::map<zv::string, ZvConfigSection>;

  static const ZvConfigSection nilSection;

  bool load(const ZvPath &path);
  // The defines become global keys with the value "1" before the file is read.
  bool load(const ZvPath &path, const zv::string_set &defines);
  bool parse(const zv::bytes &text, bool clearGlobal);
  bool parse(const zv::bytes &text, const ZvPath &base, bool clearGlobal);
  void clear();

  const ZvConfigSection &getSection(const zv::string &name) const;
  zv::string_set getSectionNames() const;
  void dumpDebug() const;

  // "-key value", "--key value"; a switch followed by another switch, or standing last, gets "1".
  bool parseCommandLine(const char *const *argv, int argc, int first);
  // As parseCommandLine, and "key:value" arguments; stray plain arguments are skipped.
  bool parseCommandLineWithColon(const char *const *argv, int argc, int first);
  // "-key<delim>value" or "-key" (value "1"), each argument on its own.
  void parseCommandLineDelim(const char *const *argv, int argc, char delim, int first);

  Sections sections;
  zv::string lastError;
};

// Parses one text at one level: the global part of a text, or one section body.
class ZvConfigSection::ZvConfigParser
{
public:
  // Includes nested deeper than this fail: a file that includes itself would never end.
  static constexpr int MAX_INCLUDE_DEPTH = 16;

  explicit ZvConfigParser(zv::string &errorText, int includeDepth = 0) : error(errorText), includeDepth(includeDepth) {}

  bool parse(const zv::bytes &text, Values &values, ZvConfig::Sections &sections, const ZvPath &base)
  {
    return doParse(text, values, sections, base, false);
  }
  bool doParse(const zv::bytes &text, Values &values, ZvConfig::Sections &sections, const ZvPath &base, bool inSection);

  int state = 1;
  int condState = 0;
  zv::string &error;
  size_t pos = 0;

private:
  bool parseComment(const zv::string &line, Values &values, ZvConfig::Sections &sections, const ZvPath &base);
  static zv::string_vector tokenizeComment(const zv::string &line);
  void addValue(Values &values, const zv::bytes &text, size_t valueStart, const zv::string &key, size_t valueEnd);
  bool cmdInclude(const zv::string_vector &tokens, Values &values, ZvConfig::Sections &sections, const ZvPath &base);
  bool cmdIfdef(const zv::string_vector &tokens, Values &values);
  bool cmdIfndef(const zv::string_vector &tokens, Values &values);
  bool cmdElif(const zv::string_vector &tokens, Values &values);
  bool cmdElse(const zv::string_vector &tokens, Values &values);
  bool cmdEndif(const zv::string_vector &tokens, Values &values);
  bool cmdUndef(const zv::string_vector &tokens, Values &values);
  bool fail(const char *fmt, ...) __attribute__((format(printf, 2, 3)));

  int includeDepth;
};
