// Reader of package manifests (".zvp"): bencoded, a BitTorrent info dictionary plus the "zvp" section with
// the project, the version, the file list (version 1) or the tags of the torrent's files (version 2).
#pragma once
#include "zvd_zvp.h"
#include <zovix2/zv_parserVal.h>

enum : unsigned int
{
  ZVP_PARSE_PIECES = 1, // copy "info"."pieces"
  ZVP_PARSE_EXTRA = 2,  // copy the other top-level entries
};

// On false the model is reset and holds no files; a file that cannot be read leaves it untouched.
bool zvd_parse_zvp(const ZvPath &path, ZvdZvp &zvp, unsigned int flags);
bool zvd_parse_zvp_from_buf(const zv::vector<char> &data, ZvdZvp &zvp, unsigned int flags);

// The version-2 file list of "info" with the tags of the "zvp" section.
bool parseZvpFiles2(const ZvParserVal &info, const ZvParserVal &zvpSection, ZvdZvp &zvp);

// True when a manifest path, with '\\' read as '/', could name a file outside the game folder: it begins
// with '/' or '~', has a ".." component or holds a NUL byte.
bool zvd_zvp_path_escapes(zv::string_view path);
