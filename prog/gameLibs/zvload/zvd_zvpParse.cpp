/*
 * Turns the bytes of a package manifest into a ZvdZvp. zvd_parse_zvp loads the file and passes it
 * to zvd_parse_zvp_from_buf, which clears the model, decodes the bencoding, copies the general
 * fields and then picks parse_files1 or parseZvpFiles2 by the section's version number. Each file
 * path is checked for leaving the game folder before it is stored. When the list fails, the model
 * is cleared again, so no half-read list remains.
 */
#include "zvd_zvpParse.h"
#include "zvd_fileUtils.h"
#include "zvd_zvpTags.h"
#include <zovix2/zv_bencode.h>
#include <zovix2/zv_debug.h>
#include <zovix2/zv_fs.h>
#include <zovix2/zv_str.h>
#include <time.h>

static uint32_t monotonic_ms()
{
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Wraps every 2^32 ms, about 49.7 days; the caller's unsigned subtraction still gives the right
  // difference across one wrap.
  return (uint32_t)((uint64_t)ts.tv_sec * 1000u + (uint64_t)ts.tv_nsec / 1000000u);
}

bool zvd_zvp_path_escapes(zv::string_view path)
{
  if (!path.empty() && (path[0] == '/' || path[0] == '\\' || path[0] == '~'))
    return true;
  size_t start = 0;
  // Runs one step past the end so that the last component is tested too: in "a/.." it starts at 2
  // and ends at 4, length 2, so the path is refused. A name such as "..a" has length 3 and passes.
  for (size_t i = 0; i <= path.size(); i++)
  {
    // A NUL would cut the name short wherever it is used as a C string, so the path opened could
    // differ from the one checked.
    if (i < path.size() && path[i] == '\0')
      return true;
    if (i == path.size() || path[i] == '/' || path[i] == '\\')
    {
      if (i - start == 2 && path[start] == '.' && path[start + 1] == '.')
        return true;
      start = i + 1;
    }
  }
  return false;
}

static zv::string_view bytes_view(const ZvParserVal &v)
{
  // The view points into the value's own bytes and must not outlive the parsed tree.
  const ZvParserVal::Bytes &b = v.t();
  return zv::string_view(b.data(), b.size());
}

// Strict getters: a value of another kind reads as empty, never converted.
static int64_t int_of(const ZvParserVal &v) { return v.isInt() ? v.i() : 0; }

static zv::string text_of(const ZvParserVal &v)
{
  const ZvParserVal::Bytes &b = v.t();
  return zv::string(b.begin(), b.end());
}

// This format gives only path, hash and size, so times, tags and archive fields keep their
// defaults.
static bool parse_files1(const ZvParserVal &section, ZvdZvp &zvp)
{
  const ZvParserVal::Array &list = section.at("files").a();
  if (list.empty())
  {
    ZvDebug::out("No files node found");
    return false;
  }
  zvp.files.reserve(list.size());
  for (size_t i = 0; i < list.size(); i++)
  {
    const ZvParserVal &entry = list[i];
    zv::string_view path = bytes_view(entry.at("path"));
    if (path.empty() || zvd_zvp_path_escapes(path))
    {
      ZvDebug::out("No file name found for file #%zu", i);
      return false;
    }
    ZvdZvp::File file;
    file.path = ZvPath(zv::string(path));
    file.hash = text_of(entry.at("hash"));
    if (file.hash.empty())
    {
      ZvDebug::out("No hash found for file #%zu %s", i, file.path.c_str());
      return false;
    }
    file.size = int_of(entry.at("size"));
    // A missing or non-integer size reads as 0 and is refused together with real zero sizes.
    if (file.size <= 0)
    {
      ZvDebug::out("No file size found for file #%zu %s", i, file.path.c_str());
      return false;
    }
    zvp.files.push_back(std::move(file));
  }
  return true;
}

bool parseZvpFiles2(const ZvParserVal &info, const ZvParserVal &zvpSection, ZvdZvp &zvp)
{
  ZvdTagPatterns patterns;
  patterns.build(zvpSection.at("tags"), &zvp.packs);

  zvp.hasPadFiles = false;
  const ZvParserVal::Array &list = info.at("files").a();
  zvp.files.reserve(list.size() / 2);
  // Unlike in version 1, an empty list is accepted and gives a manifest without files.
  if (list.empty())
    return true;

  zv::string text;
  for (size_t i = 0; i < list.size(); i++)
  {
    const ZvParserVal &entry = list[i];
    // The letter p marks a BitTorrent padding file, which gets no model entry. Indexes in
    // zvp.files can therefore lag behind i: with padding at 1, torrent file 2 becomes model file
    // 1.
    if (bytes_view(entry.at("attr")).find('p') != zv::string_view::npos)
    {
      zvp.hasPadFiles = true;
      continue;
    }

    const ZvParserVal::Array &parts = entry.at("path").a();
    text.clear();
    for (const ZvParserVal &part : parts)
    {
      if (!text.empty())
        text += '/';
      zv::string_view p = bytes_view(part);
      text.append(p.data(), p.size());
    }
    // The check runs on the joined text, so a slash inside one component, as in "a/../b", is split
    // and tested like any other.
    if (text.empty() || zvd_zvp_path_escapes(text))
    {
      ZvDebug::out("No file name found for file #%zu", i);
      return false;
    }

    ZvdZvp::File file;
    file.path = ZvPath(text);
    // The place this file takes when it is pushed below; nothing may be pushed before that. An
    // error return in between leaves tagFiles naming a file that is not there, so the caller must
    // drop the model on false.
    const size_t index = zvp.files.size();
    patterns.forEachMatch(file.path, parts.size() > 1, [&](const ZvStrISet &tags) {
      for (const zv::string &tag : tags)
      {
        file.tags.insert(tag);
        zvp.tagFiles[tag].push_back(index);
      }
    });
    // A new file is not unpackable, and only this call can change that, so it must come before the
    // zip fields are read.
    zvd_apply_special_tags(file);

    const ZvParserVal::Bytes &sha1 = entry.at("sha1").t();
    // A SHA-1 digest is 20 bytes long.
    if (sha1.size() != 20)
    {
      ZvDebug::out("Wrong hash entry size %zu for file #%zu %s", sha1.size(), i, file.path.c_str());
      return false;
    }
    file.hash = zvd_hex_string(sha1);
    file.size = int_of(entry.at("length"));
    if (file.size <= 0)
    {
      ZvDebug::out("No file size found for file #%zu %s", i, file.path.c_str());
      return false;
    }
    file.mtime = int_of(entry.at("mtime"));
    if (file.unpackable)
    {
      file.unpackedSize = int_of(entry.at("zip"));
      for (const ZvParserVal &produced : entry.at("zipp").a())
      {
        zv::string_view p = bytes_view(produced);
        if (p.empty())
          continue;
        if (zvd_zvp_path_escapes(p))
        {
          ZvDebug::out("No file name found for file #%zu", i);
          return false;
        }
        file.unpackedFiles.emplace_back(zv::string(p));
      }
    }
    zvp.files.push_back(std::move(file));
  }
  return true;
}

bool zvd_parse_zvp(const ZvPath &path, ZvdZvp &zvp, unsigned int flags)
{
  zv::bytes data;
  if (!ZvFs::loadFile(path, data))
  {
    ZvDebug::out("Couldn't load file %s", path.c_str());
    return false;
  }
  ZvDebug::out("Parsing %s...", path.c_str());
  return zvd_parse_zvp_from_buf(data, zvp, flags);
}

bool zvd_parse_zvp_from_buf(const zv::vector<char> &data, ZvdZvp &zvp, unsigned int flags)
{
  const uint32_t start = monotonic_ms();
  zvp.reset();

  ZvBencode decoder;
  if (!decoder.decodeTorrent(data, zvp.infoHash))
    return false;
  const ZvParserVal &root = decoder.root;
  const ZvParserVal &info = root.at("info");
  zvp.name = text_of(info.at("name"));
  zvp.pieceLength = (int32_t)int_of(info.at("piece length"));
  if (flags & ZVP_PARSE_PIECES)
    zvp.pieces = info.at("pieces").t();
  if (flags & ZVP_PARSE_EXTRA)
    for (const auto &entry : root.d())
    {
      const zv::string &key = entry.first;
      if (key == "zvp" || key == "info" || key == "created by" || key == "creation date")
        continue;
      zvp.extraEntries[key] = entry.second.t();
    }

  const ZvParserVal &section = root.at("zvp");
  zvp.project = text_of(section.at("project"));
  zvp.version = text_of(section.at("version"));
  zvp.folder = ZvPath(text_of(section.at("folder")));

  const ZvParserVal &format = section.at("zvp_version");
  // Version 1 is also the fallback when the number is missing or not an integer.
  const bool ok = section.in("zvp_version") && format.isInt() && (int32_t)format.i() > 1 ? parseZvpFiles2(info, section, zvp)
                                                                                         : parse_files1(section, zvp);
  if (!ok)
  {
    zvp.reset();
    return false;
  }
  const uint32_t elapsed = monotonic_ms() - start;
  // The zero padding keeps the decimals right: 1045 ms prints as 1.045.
  ZvDebug::out(".zvp parsed for %u.%03u seconds", elapsed / 1000, elapsed % 1000);
  return true;
}
