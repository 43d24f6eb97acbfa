/*
 * Keeps a path as text with '/' separators and joins, splits, compares and matches that text.
 * Construction, assignment and append go through correctPath, which normalises the text and sets
 * the utf flag. Methods that edit the text directly, such as setExt, simplify and
 * combineUntrusted, must call checkUtf afterwards to keep the flag true to it. Methods returning
 * parts build new ZvPath objects, so those parts are normalised again. Apart from the home folder
 * lookup for '~', the work is purely textual and does not ask whether a path exists.
 */
#include <zovix2/zv_path.h>
#include <zovix2/zv_debug.h>
#include <zovix2/zv_fs.h>
#include <zovix2/zv_str.h>

ZvPath::ZvPath(const zv::string &t) : text(t) { correctPath(); }

// A null pointer gives an empty path.
ZvPath::ZvPath(const char *t) : text(t ? t : "") { correctPath(); }

ZvPath::ZvPath(const ZvPath &a, const ZvPath &b) : utf(a.utf), text(a.text)
{
  if (!b.empty())
    append(b.text);
}

ZvPath &ZvPath::operator=(const zv::string &t)
{
  text = t;
  correctPath();
  return *this;
}

ZvPath &ZvPath::operator=(const char *t) { return *this = zv::string(t ? t : ""); }

// The order matters: '~' is handled before a leading "./" is cut, so "./~x" ends as the literal
// name "~x".
void ZvPath::correctPath()
{
  utf = false;
  if (text.empty())
    return;
  if (text[0] == '~')
  {
    // The whole rest is placed under the home folder: "~x" means x inside it, not the home of a
    // user x.
    const zv::string rest = text.substr(1);
    text = ZvPath::combine(ZvFs::getHomeDir(), rest).text;
  }
  for (char &c : text)
  {
    if (c == '\\')
      c = '/';
    else if ((unsigned char)c > 0x7F)
      utf = true;
  }
  // One trailing slash goes, but the size test keeps the root "/".
  if (text.size() >= 2 && text.back() == '/')
    text.pop_back();
  if (text.size() >= 3 && text[0] == '.' && text[1] == '/')
    text.erase(0, 2);
}

void ZvPath::checkUtf()
{
  utf = false;
  for (char c : text)
    if ((unsigned char)c > 0x7F)
      utf = true;
}

void ZvPath::popSlash()
{
  if (!text.empty() && text.back() == '/')
    text.pop_back();
}

// The joined text is normalised as a whole, so a '~' in part stays literal unless this path was
// empty.
ZvPath &ZvPath::append(const zv::string &part)
{
  if (part.empty())
    return *this;
  if (!text.empty() && text.back() != '/')
    text += '/';
  text += part;
  correctPath();
  return *this;
}

// part is normalised by itself first, so a leading '~' in it is expanded before the old text
// follows.
ZvPath &ZvPath::prepend(const zv::string &part)
{
  ZvPath p(part);
  if (!text.empty())
  {
    zv::string t = p.text;
    if (!t.empty() && t.back() != '/')
      t += '/';
    t += text;
    p = t;
  }
  *this = std::move(p);
  return *this;
}

ZvPath ZvPath::combine(const ZvPath &folder, const zv::string &name)
{
  ZvPath p(folder);
  if (!name.empty())
    p.append(name);
  return p;
}

ZvPath ZvPath::makeFullPath(const ZvPath &base, const ZvPath &path)
{
  if (path.full())
    return path;
  return combine(base, path.text);
}

// Joins name below folder, or returns false and leaves out unchanged. With folder "/x", "a\./b//c"
// gives "/x/a/b/c", while "a/../b" is refused for its ".." and "." for adding no component.
bool ZvPath::combineUntrusted(const ZvPath &folder, zv::string_view name, ZvPath &out)
{
  bool bad = name.empty() || name.find('\0') != zv::string_view::npos || name[0] == '/' || name[0] == '\\' ||
             name[0] == '~';
  ZvPath p(folder);
  if (!bad)
  {
    // Components (split at either slash) are appended as raw text, without a list of them: a normalisation of
    // the joined text only touches its first byte (which is the folder's) and separators.
    size_t added = 0;
    // at may equal the size after a trailing slash; substr then gives an empty piece, which is
    // skipped.
    for (size_t at = 0; at <= name.size() && !bad;)
    {
      size_t stop = name.find_first_of("/\\", at);
      if (stop == zv::string_view::npos)
        stop = name.size();
      const zv::string_view piece = name.substr(at, stop - at);
      at = stop + 1;
      if (piece.empty() || piece == ".")
        continue;
      bad = piece == "..";
      if (bad)
        break;
      if (!p.text.empty() && p.text.back() != '/')
        p.text += '/';
      p.text += piece;
      added++;
    }
    bad = bad || added == 0;
  }
  if (bad)
  {
    zv::string shown(name.substr(0, name.find('\0')));
    ZvDebug::out("Unsafe path %s refused", shown.c_str());
    return false;
  }
  p.checkUtf();
  out = std::move(p);
  return true;
}

ZvPath ZvPath::file() const
{
  const size_t slash = text.rfind('/');
  return ZvPath(slash == zv::string::npos ? text : text.substr(slash + 1));
}

// "a/b" gives "a", "/a" gives "/", and a bare "a" gives an empty path.
ZvPath ZvPath::base() const
{
  const size_t slash = text.rfind('/');
  if (slash == zv::string::npos)
    return ZvPath();
  if (slash == 0)
    return ZvPath("/");
  return ZvPath(text.substr(0, slash));
}

// Drops everything up to the first slash: "a/b/c" gives "b/c", "/a/b" gives "a/b", and text
// without a slash gives an empty path.
ZvPath ZvPath::shift() const
{
  const size_t slash = text.find('/');
  return slash == zv::string::npos ? ZvPath() : ZvPath(text.substr(slash + 1));
}

ZvPath ZvPath::root() const { return ZvPath("/"); }

// Finds the last dot, which counts only if no slash follows and it is not the first character:
// "a.tar.gz" has "gz", while ".x" and "a.b/c" have no extension.
bool ZvPath::extDot(size_t &dot) const
{
  dot = text.rfind('.');
  if (dot == zv::string::npos || dot == 0)
    return false;
  return text.find('/', dot) == zv::string::npos;
}

zv::string ZvPath::ext() const
{
  size_t dot;
  return extDot(dot) ? text.substr(dot + 1) : zv::string();
}

ZvPath ZvPath::noExt() const
{
  size_t dot;
  return ZvPath(extDot(dot) ? text.substr(0, dot) : text);
}

// Takes the extension with or without its dot: "a.txt" becomes "a.md" for "md" and ".md" alike. An
// empty one leaves "a.".
void ZvPath::setExt(const zv::string &e)
{
  text = noExt().text;
  if (e.empty() || e[0] != '.')
    text += '.';
  text += e;
  checkUtf();
}

// Greedy match with one resume point: a later '*' makes every earlier choice final, so the cost stays
// within text length times mask length whatever the mask (manifests bring masks from outside).
bool ZvPath::maskMatch(const char *t, const char *m)
{
  // star is the mask after the last '*', resume the text position where its remainder was last
  // tried. For "aab" and "*ab", the try at 0 fails on the second 'a', resume moves to 1, and "ab"
  // matches.
  const char *star = nullptr, *resume = nullptr;
  for (;;)
  {
    if (*m == '*')
    {
      while (*m == '*')
        m++;
      if (!*m)
        return true;
      star = m;
      resume = t;
      continue;
    }
    if (*t && (*m == '?' || *m == *t))
    {
      m++;
      t++;
      continue;
    }
    if (!*m && !*t)
      return true;
    // Mismatch: let the last '*' take one more character, or fail when there is none or the text is spent.
    if (!star || !*resume)
      return false;
    m = star;
    t = ++resume;
  }
}

// The whole path must match, and '*' also runs across slashes. An empty path matches nothing, not
// even "*".
bool ZvPath::match(const zv::string &mask) const { return !text.empty() && maskMatch(text.c_str(), ZvPath(mask).c_str()); }

bool ZvPath::match(const ZvPath &mask) const { return !text.empty() && maskMatch(text.c_str(), mask.c_str()); }

bool ZvPath::fileMatch(const zv::string &mask) const { return fileMatch(ZvPath(mask)); }

// Only the last component is compared, so a mask containing '/' cannot match.
bool ZvPath::fileMatch(const ZvPath &mask) const
{
  const size_t slash = text.rfind('/');
  const char *name = text.c_str() + (slash == zv::string::npos ? 0 : slash + 1);
  return *name && maskMatch(name, mask.c_str());
}

void ZvPath::splitPath(zv::string_vector &out) const { out = ZvStr::explode(text, '/'); }

// The slash test keeps "/a" from being the root of "/ab". A path is not its own root.
bool ZvPath::isRootOf(const ZvPath &other) const
{
  return text.size() < other.text.size() && other.text[text.size()] == '/' &&
         ZvPath(other.text.substr(0, text.size())) == *this;
}

void ZvPath::unify(zv::string &out) const { out = ZvStr::replace(text, '\\', '/'); }

zv::string ZvPath::unify() const
{
  zv::string out;
  unify(out);
  return out;
}

ZvPath &ZvPath::simplify()
{
  if (text.empty())
    return *this;
  zv::string_vector kept;
  for (zv::string &piece : ZvStr::explode(text, '/'))
  {
    if (piece == ".")
      continue;
    if (piece == "..")
    {
      if (!kept.empty())
        kept.pop_back();
      continue;
    }
    kept.push_back(std::move(piece));
  }
  // implode writes no separator for the leading empty piece of an absolute path, so the "/" is put
  // back here: "/a/./b/../c" becomes "/a/c".
  text = zv::string(full() ? "/" : "") + ZvStr::implode(kept, '/');
  checkUtf();
  return *this;
}

// Each root piece past the common start becomes one "..": "/a/b/c" relative to "/a/d" gives
// "../b/c". Equal paths give an empty path.
ZvPath &ZvPath::relative(const ZvPath &rootPath)
{
  zv::string_vector own = ZvStr::explode(text, '/');
  zv::string_vector rootParts = ZvStr::explode(rootPath.text, '/');
  size_t common = 0;
  while (common < own.size() && common < rootParts.size() && own[common] == rootParts[common])
    common++;
  ZvPath result;
  for (size_t i = common; i < rootParts.size(); i++)
    result.append("..");
  for (size_t i = common; i < own.size(); i++)
    if (!own[i].empty())
      result.append(own[i]);
  *this = std::move(result);
  return *this;
}

ZvPath ZvPath::relative(const ZvPath &path, const ZvPath &rootPath)
{
  ZvPath p(path);
  p.relative(rootPath);
  return p;
}

// Lists the prefixes from shortest to longest: "/a/b" gives "/", "/a", "/a/b". createTree relies
// on this order. An empty path gives itself as the single element.
zv::vector<ZvPath> ZvPath::tree() const
{
  zv::vector<ZvPath> out;
  const zv::string_vector pieces = ZvStr::explode(text, '/');
  if (pieces.empty())
  {
    out.push_back(*this);
    return out;
  }
  ZvPath current = full() ? ZvPath("/") : ZvPath();
  for (const zv::string &piece : pieces)
  {
    if (!piece.empty())
      current.append(piece);
    out.push_back(current);
  }
  return out;
}
