// Header images (vromfs dumps of a pack list and the packs' header files, written with the engine's dump
// writer) and installed game versions made of them.
#pragma once
#include "resUpdTestPacks.h"
#include <ioSys/tmv_vromfsWrite.h>
#include <string>
#include <vector>

namespace resupdtest
{
// One pack of a version: its name in the pack list (relative to the mount folder) and its whole file.
struct PackFile
{
  std::string name;
  std::string bytes;
  bool dxp = false;
};

// The pack list text: "pack" strings in the blocks "ddsxTexPacks" and "gameResPacks", in the given order.
std::string pack_list_text(const std::vector<PackFile> &packs);

// The header image of a version for the mount folder `mount`: the pack list `list_name` and one header file
// ("<pack>cache.bin") per pack, named as the patcher looks them up (below "res/" for the mount "res").
// `list_text` replaces the pack list made from `packs` when not null.
std::string header_image_of(const std::string &mount, const std::vector<PackFile> &packs,
  const VromfsDumpWriteOptions &opt = {}, const std::string &list_name = "resPacks.blk",
  const std::string *list_text = nullptr);

// Writes the header file of a pack ("<pack path>cache.bin") as a header image holds it.
void write_pack_header_file(const std::string &pack_path, const std::string &pack_bytes);

// Installs a version in the game folder `root`: the packs under root/mount and its header image at
// root/mount/`image_name`.
void install_version(const std::string &root, const std::string &mount, const std::vector<PackFile> &packs,
  const std::string &image_name = "grp_hdr.vromfs.bin");

// A vromfs dump of the named files, written by the engine's dump writer.
std::string vromfs_dump_of(const std::vector<std::pair<std::string, std::string>> &files,
  const VromfsDumpWriteOptions &opt = {});

// Reads and writes whole files (the folders of a written file are created).
std::string read_file(const std::string &path);
void write_file(const std::string &path, const std::string &bytes);
bool file_exists(const std::string &path);
} // namespace resupdtest
