/*
 * Inverts the manifest's lists of patterns per tag into sets of tags per pattern, and derives a
 * file's flags from its tags. build picks each tag's platform list, adds its patterns, then sorts
 * the finished map into wildcards and literals. zvd_apply_special_tags needs only the tags stored
 * in the file.
 */
#include "zvd_zvpTags.h"
#include "zvd_packs.h"
#include <zovix2/zv_debug.h>
#include <string.h>
#include <strings.h>

static const ZvParserVal &platform_list(const ZvParserVal &platforms)
{
  static const zv::string THIS_PLATFORM = "linux";
  return platforms.in(THIS_PLATFORM) ? platforms.at(THIS_PLATFORM) : platforms.at(zv::string());
}

void ZvdTagPatterns::add(const zv::string &tag, const ZvParserVal &list)
{
  for (const ZvParserVal &el : list.a())
  {
    const ZvParserVal::Bytes &b = el.t(); // a pattern of another kind reads as empty and matches nothing
    patterns[ZvPath(zv::string(b.begin(), b.end()))].insert(tag);
  }
}

void ZvdTagPatterns::build(const ZvParserVal &tags, ZvStrISet *packs)
{
  patterns.clear();
  wildcards.clear();
  literals.clear();
  for (const auto &entry : tags.d())
  {
    const zv::string &tag = entry.first;
    const ZvParserVal &list = platform_list(entry.second);
    add(tag, list);
    // The patterns are in by now, so a bad pack name is logged but its tag still applies.
    if (zvd_has_pack_prefix(tag))
    {
      const char *pack = get_pack_name(tag);
      if (!pack)
        ZvDebug::out("Tag %s is not a valid pack name", tag.c_str());
      else if (packs && !list.a().empty())
        packs->insert(pack);
    }
    if (tag == "exe" || tag == "bin")
      for (const zv::string &platform : additional_unpack_platforms)
        add(tag, entry.second.at(platform));
  }
  // Runs after the last add, as a later pattern would be in neither lookup.
  for (const Map::value_type &p : patterns)
  {
    const zv::string &mask = p.first.str();
    if (mask.find_first_of("*?") != zv::string::npos)
      wildcards.push_back(&p);
    else if (!mask.empty()) // an empty mask matches nothing
      literals.emplace(zv::string_view(mask), &p.second);
  }
}

static bool same_tag(const zv::string &tag, const char *name)
{
  // Equal lengths rule out prefixes: "EXE" matches "exe", while "exec" (4 against 3) does not.
  return tag.size() == strlen(name) && strncasecmp(tag.c_str(), name, tag.size()) == 0;
}

void zvd_apply_special_tags(ZvdZvp::File &file)
{
  static const struct
  {
    const char *tag;
    int32_t type;
  } UNPACK_TAGS[] = {{"bin", 1}, {"exe", 2}, {"sign", 3}, {"app", 4}};
  // Flags are only raised, never cleared; tags visited as bin, sign leave type 3.
  for (const zv::string &tag : file.tags)
  {
    for (const auto &u : UNPACK_TAGS)
      if (same_tag(tag, u.tag))
      {
        file.unpackable = true;
        file.unpackType = u.type;
      }
    if (get_pack_name(tag))
      file.inPack = true;
    if (same_tag(tag, "ignorable"))
      file.ignorable = true;
  }
}
