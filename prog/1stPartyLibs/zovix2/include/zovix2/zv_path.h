// File-system path value with '/' separators, normalised when built from text.
#pragma once
#include <zovix2/zv_types.h>

class ZvPath
{
public:
  ZvPath() = default;
  ZvPath(const zv::string &text);
  ZvPath(const char *text);
  ZvPath(const ZvPath &a, const ZvPath &b);
  ZvPath(const ZvPath &) = default;
  ZvPath(ZvPath &&) = default;
  ZvPath &operator=(const ZvPath &) = default;
  ZvPath &operator=(ZvPath &&) = default;
  ZvPath &operator=(const zv::string &text);
  ZvPath &operator=(const char *text);

  bool operator==(const ZvPath &o) const { return text == o.text; }
  bool operator!=(const ZvPath &o) const { return text != o.text; }
  bool operator<(const ZvPath &o) const { return text < o.text; } // byte-wise, unsigned

  const zv::string &str() const { return text; }
  const char *c_str() const { return text.c_str(); }
  bool empty() const { return text.empty(); }
  size_t length() const { return text.size(); }

  void correctPath();
  void checkUtf();
  void popSlash();
  ZvPath &append(const zv::string &part);
  ZvPath &prepend(const zv::string &part);
  static ZvPath combine(const ZvPath &folder, const zv::string &name);
  static ZvPath makeFullPath(const ZvPath &base, const ZvPath &path);

  // Joins a relative name that comes from outside data (a manifest entry, an archive member) below the folder.
  // Refuses empty names, names starting with '/' or '~', ".." components and NUL bytes; backslashes count as
  // separators and empty or "." components are dropped. False (out untouched, "Unsafe path %s refused"
  // logged) on refusal. The result is not checked against links on the disk.
  static bool combineUntrusted(const ZvPath &folder, zv::string_view name, ZvPath &out);

  ZvPath file() const;
  ZvPath base() const;
  ZvPath shift() const;
  ZvPath root() const;
  zv::string ext() const;
  ZvPath noExt() const;
  void setExt(const zv::string &e);

  // Wildcard masks: '*' spans any bytes including '/', '?' one byte.
  bool match(const zv::string &mask) const;
  bool match(const ZvPath &mask) const;
  bool match(const char *mask) const { return match(zv::string(mask ? mask : "")); }
  bool fileMatch(const zv::string &mask) const;
  bool fileMatch(const ZvPath &mask) const;
  bool fileMatch(const char *mask) const { return fileMatch(zv::string(mask ? mask : "")); }
  static bool maskMatch(const char *text, const char *mask);

  void splitPath(zv::string_vector &out) const;
  bool isRootOf(const ZvPath &other) const;
  void unify(zv::string &out) const;
  zv::string unify() const;
  bool full() const { return !text.empty() && text[0] == '/'; }
  bool isLong() const { return false; }
  const char *noLongPrefixPath() const { return text.c_str(); }

  ZvPath &simplify();
  ZvPath &relative(const ZvPath &root);
  static ZvPath relative(const ZvPath &path, const ZvPath &root);
  zv::vector<ZvPath> tree() const;

  bool utf = false; // the text holds a byte above 0x7F

private:
  bool extDot(size_t &dot) const;
  zv::string text;
};
