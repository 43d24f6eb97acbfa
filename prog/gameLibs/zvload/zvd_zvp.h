// In-memory form of one package manifest: what the manifest says of each file and the file's state in
// the installation, which the download actions update.
#pragma once
#include <zovix2/zv_path.h>
#include <zovix2/zv_str.h>
#include <zovix2/zv_types.h>

class ZvdZvp
{
public:
  class File
  {
  public:
    ZvPath path;
    int64_t size = 0;
    int64_t mtime = 0;
    zv::string hash;
    ZvStrISet tags;
    bool unpackable = false;
    bool inPack = false;
    bool ignorable = false;
    int64_t unpackedSize = 0;
    zv::vector<ZvPath> unpackedFiles;
    int32_t unpackType = 0;
    int32_t status = 0;
    int32_t packFileState = 0;

    // True when the file carries at least one of the tags (letter case ignored).
    bool inPackTags(const ZvStrISet &enabled) const;
  };

  using TagFiles = zv::vector_map<zv::string, zv::vector<size_t>, ZvStrILess>;
  using ExtraEntries = zv::vector_map<zv::string, zv::bytes>;

  zv::string project;
  zv::string version;
  zv::string name;
  ZvStrISet packs;
  int32_t pieceLength = 0;
  bool hasPadFiles = false;
  zv::vector<File> files;
  TagFiles tagFiles;
  zv::bytes infoHash;
  zv::bytes pieces;
  ExtraEntries extraEntries;
  ZvPath folder;

  void reset();
};
