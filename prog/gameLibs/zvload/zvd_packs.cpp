/*
 * Recognises tags that begin with the pack prefix in any letter case, and yields the rest of the
 * tag only when it would do as a plain file name.
 */
#include "zvd_packs.h"
#include <strings.h>

static const char PACK_PREFIX[] = "pack_";
static const size_t PACK_PREFIX_LEN = sizeof(PACK_PREFIX) - 1;

bool zvd_has_pack_prefix(const zv::string &tag)
{
  return tag.size() > PACK_PREFIX_LEN && strncasecmp(tag.c_str(), PACK_PREFIX, PACK_PREFIX_LEN) == 0;
}

bool zvd_valid_pack_name(const char *name, size_t length)
{
  if (!name || !length)
    return false;
  if ((length == 1 && name[0] == '.') || (length == 2 && name[0] == '.' && name[1] == '.'))
    return false;
  for (size_t i = 0; i < length; i++)
  {
    unsigned char c = (unsigned char)name[i];
    if (c < 0x20 || c == 0x7F || c == '/' || c == '\\')
      return false;
  }
  return true;
}

const char *get_pack_name(const zv::string &tag)
{
  if (!zvd_has_pack_prefix(tag))
    return nullptr;
  const char *name = tag.c_str() + PACK_PREFIX_LEN;
  // The result points into the tag's own buffer, so it may be used only while that string lives
  // unchanged.
  return zvd_valid_pack_name(name, tag.size() - PACK_PREFIX_LEN) ? name : nullptr;
}

zv::string get_pack_tag(const char *pack) { return zv::string(PACK_PREFIX) + (pack ? pack : ""); }
