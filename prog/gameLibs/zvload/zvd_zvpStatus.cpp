/*
 * Flattens a parsed manifest into the file list a host reads. init() puts the manifest's files
 * first, in their order, and after them one entry for each file an archive unpacks to. An entry's
 * tagList holds bare pointers into its own tag set, so listTags() must follow each change of the
 * tags.
 */
#include "zvd_zvpStatus.h"
#include "zvd_packs.h"
#include "zvd_strings.h"
#include <ctype.h>
#include <string.h>

// Goes through the assignment because a memberwise copy would leave tagList pointing into the
// other object's tags.
ZvdZvpStatus::File::File(const File &other) : IZovix2ZvpFile() { *this = other; }

ZvdZvpStatus::File &ZvdZvpStatus::File::operator=(const File &other)
{
  if (this == &other)
    return *this;
  path = other.path;
  hash = other.hash;
  size = other.size;
  unpackedSize = other.unpackedSize;
  tags = other.tags;
  unpackable = other.unpackable;
  unpackType = other.unpackType;
  status = other.status;
  zipIdx = other.zipIdx;
  listTags();
  return *this;
}

void ZvdZvpStatus::File::listTags()
{
  tagList.clear();
  tagList.reserve(tags.size());
  for (const zv::string &t : tags)
    tagList.push_back(t.c_str());
}

void ZvdZvpStatus::File::init(const ZvdZvp::File &file)
{
  file.path.unify(path);
  hash = file.hash;
  size = file.size;
  unpackable = file.unpackable;
  unpackType = file.unpackType;
  status = file.status;
  unpackedSize = file.unpackable ? file.unpackedSize : file.size;
  tags = file.tags;
  listTags();
}

// Sets only the path, the status and the archive's index, so it expects a newly made entry.
void ZvdZvpStatus::File::init(const ZvPath &p, unsigned long idx, IZovix2ZvpFile::Status s)
{
  p.unify(path);
  status = s;
  zipIdx = (int32_t)idx;
}

bool ZvdZvpStatus::File::isInPack(const char *pack) const
{
  // A name that cannot be a pack's is in no pack, whatever the tags say.
  if (!pack || !*pack || !zvd_valid_pack_name(pack, strlen(pack)))
    return false;
  return tags.count(get_pack_tag(pack)) != 0;
}

IZovix2Strings *ZvdZvpStatus::File::getPacks() const
{
  zv::string_set names;
  for (const zv::string &tag : tags)
    if (const char *name = get_pack_name(tag))
    {
      zv::string lower(name, tag.c_str() + tag.size());
      for (char &c : lower)
        c = (char)tolower((unsigned char)c);
      names.insert(std::move(lower));
    }
  // No packs gives null, not an empty list; otherwise the caller ends the list with free().
  if (names.empty())
    return nullptr;
  return new ZvdStrings(zv::string_vector(names.begin(), names.end()));
}

void ZvdZvpStatus::init(const ZvdZvp &zvp)
{
  project = zvp.project;
  version = zvp.version;
  pieceSize = zvp.pieceLength;

  size_t unpacked = 0;
  for (const ZvdZvp::File &f : zvp.files)
    if (f.unpackable)
      unpacked += f.unpackedFiles.size();
  files.clear();
  files.resize(zvp.files.size() + unpacked);
  for (size_t i = 0; i < zvp.files.size(); i++)
    files[i].init(zvp.files[i]);

  // With 3 manifest files, of which file 1 unpacks to 2, entries 0 to 2 mirror the manifest, while
  // 3 and 4 carry zipIdx 1 and that archive's status.
  size_t next = zvp.files.size();
  for (size_t k = 0; k < zvp.files.size(); k++)
  {
    const ZvdZvp::File &f = zvp.files[k];
    if (!f.unpackable)
      continue;
    for (const ZvPath &p : f.unpackedFiles)
      files[next++].init(p, k, (IZovix2ZvpFile::Status)f.status);
  }
}
