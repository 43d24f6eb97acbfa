// Builder of package manifests from a folder: the value tree first, which tests may change to make hostile
// manifests, then its bencode. The same folder and options always give the same bytes.
#pragma once
#include <zovix2/zv_parserVal.h>
#include <zovix2/zv_path.h>
#include <zovix2/zv_types.h>

struct ZvdZvpMakeTag
{
  zv::string name;
  zv::string platform; // empty: every platform
  zv::string pattern;
};

struct ZvdZvpMakeOptions
{
  zv::string project;     // empty: the folder's last component
  zv::string version = "1";
  zv::string name;        // torrent name; empty: the folder's last component
  int64_t pieceLength = 16384;
  bool v1 = false;        // the file list in "zvp"."files", no pads, no tags
  bool mtime = true;      // write each file's modification time
  zv::vector<ZvdZvpMakeTag> tags;
  zv::vector<zv::pair<zv::string, ZvPath>> extras; // top-level key and the file whose bytes it holds
};

// One file of a manifest as the builder sees it; the benchmark and tests may make these without a folder.
struct ZvdZvpMakeFile
{
  zv::string path; // relative, '/' separated
  int64_t size = 0;
  int64_t mtime = 0;
  zv::bytes sha1;  // 20 bytes
  int64_t zipSize = 0;
  zv::vector<zv::string> zipNames;
};

// Lists the regular files below the folder in byte-wise path order with sizes, hashes and times, and the
// piece hashes of their contents laid out as the options say. Empty files are left out: a manifest cannot
// describe them.
bool zvd_make_zvp_scan(const ZvPath &folder, const ZvdZvpMakeOptions &options, zv::vector<ZvdZvpMakeFile> &files,
  zv::bytes &pieces, zv::string &error);

// The manifest tree for files already scanned. Files tagged "bin", "exe", "sign" or "app" must carry their
// archive listing (zipSize, zipNames); zvd_make_zvp_tree fills it from the folder.
void zvd_make_zvp_tree_of(const zv::string &folderName, const ZvdZvpMakeOptions &options,
  const zv::vector<ZvdZvpMakeFile> &files, const zv::bytes &pieces, ZvParserVal &root);

bool zvd_make_zvp_tree(const ZvPath &folder, const ZvdZvpMakeOptions &options, ZvParserVal &root, zv::string &error);
bool zvd_encode_zvp(const ZvParserVal &root, zv::bytes &out);
bool zvd_make_zvp_file(const ZvPath &folder, const ZvdZvpMakeOptions &options, const ZvPath &out, zv::string &error);

// The tags of the options as the manifest's "zvp"."tags" value.
void zvd_make_zvp_tags(const ZvdZvpMakeOptions &options, ZvParserVal &tags);

// Command line of zvd_make_zvp (without the program name). False with the reason in error.
bool zvd_make_zvp_args(const zv::vector<zv::string> &args, ZvdZvpMakeOptions &options, ZvPath &folder, ZvPath &out,
  zv::string &error);
extern const char ZVD_MAKE_ZVP_USAGE[];
