// Tag patterns of a version-2 manifest: each path pattern with the set of tags that name it, so that a file
// is tested once against each pattern whatever the number of its tags.
#pragma once
#include "zvd_zvp.h"
#include <zovix2/zv_parserVal.h>
#include <unordered_map>

// Platform keys whose "exe" and "bin" lists are used as well as this platform's own (kept by the projects).
extern zv::string_set additional_unpack_platforms;

class ZvdTagPatterns
{
public:
  using Map = zv::map<ZvPath, ZvStrISet>;

  ZvdTagPatterns() = default;
  ZvdTagPatterns(const ZvdTagPatterns &) = delete; // the lookups point into the map
  ZvdTagPatterns &operator=(const ZvdTagPatterns &) = delete;

  // Reads "zvp"."tags"; pack names of "pack_" tags go into packs when it is given.
  void build(const ZvParserVal &tags, ZvStrISet *packs);

  // Calls onMatch with the tag set of every pattern, in pattern order, that applies to the path: a match
  // of the whole path, or of the file name alone when the manifest path has more than one component.
  // Patterns without wildcards are found by lookup; both ways give the same tags.
  template <typename F>
  void forEachMatch(const ZvPath &path, bool severalComponents, F &&onMatch) const
  {
    for (const Map::value_type *p : wildcards)
      if (path.match(p->first) || (severalComponents && path.fileMatch(p->first)))
        onMatch(p->second);
    if (literals.empty())
      return;
    auto whole = literals.find(zv::string_view(path.str()));
    if (whole != literals.end())
      onMatch(*whole->second);
    if (severalComponents)
    {
      const size_t slash = path.str().rfind('/');
      // A name equal to the whole path would be the same pattern again: only a path without '/' can be so.
      if (slash != zv::string::npos)
      {
        auto name = literals.find(zv::string_view(path.str()).substr(slash + 1));
        if (name != literals.end())
          onMatch(*name->second);
      }
    }
  }

  const Map &all() const { return patterns; }

private:
  void add(const zv::string &tag, const ZvParserVal &list);
  Map patterns;
  zv::vector<const Map::value_type *> wildcards;
  std::unordered_map<zv::string_view, const ZvStrISet *> literals;
};

// The file's flags from its tags: unpack type (of several, the last in tag order wins), pack membership
// and "ignorable".
void zvd_apply_special_tags(ZvdZvp::File &file);
