/*
 * Assembles header images in memory and installs whole versions on disk. header_image_of() pairs
 * the pack list and each pack's header, cut out by pack_header_of(), with their names in the
 * image; vromfs_dump_of() passes the pairs to the engine's writer, which writes into a string.
 * install_version() then stores the packs and an image made from the same packs, so the two agree.
 */
#include "resUpdTestImages.h"
#include <ioSys/tmv_genIo.h>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace resupdtest
{
namespace
{
// Append-only target: seeks are ignored and blocks leave no length behind, so it suits only output
// written strictly front to back. Bytes written after a seek back would land at the end.
class StringSave : public IGenSave
{
public:
  void write(const void *p, int n) override { s.append((const char *)p, size_t(n)); }
  int tell() override { return int(s.size()); }
  void seekto(int) override {}
  void seektoend(int) override {}
  const char *getTargetName() override { return "(header image)"; }
  void beginBlock() override {}
  void endBlock(unsigned) override {}
  int getBlockLevel() override { return 0; }
  void flush() override {}
  std::string s;
};

void list_block(std::string &out, const char *block, const std::vector<PackFile> &packs, bool dxp)
{
  out += block;
  out += " {\n";
  // Called once per kind, so packs of both kinds may be mixed in `packs`; each block keeps their
  // relative order.
  for (const PackFile &p : packs)
    if (p.dxp == dxp)
      out += "  pack:t=\"" + p.name + "\"\n";
  out += "}\n";
}
} // namespace

std::string pack_list_text(const std::vector<PackFile> &packs)
{
  std::string t;
  list_block(t, "ddsxTexPacks", packs, true);
  list_block(t, "gameResPacks", packs, false);
  return t;
}

std::string vromfs_dump_of(const std::vector<std::pair<std::string, std::string>> &files,
  const VromfsDumpWriteOptions &opt)
{
  std::vector<VromfsDumpEntry> entries;
  for (const auto &f : files)
    entries.push_back({f.first.c_str(), {f.second.data(), f.second.size()}});
  StringSave out;
  // A failed write gives an empty string, which header_image_of() passes on unchanged, so callers
  // can tell failure by emptiness.
  if (!write_vromfs_dump(out, {entries.data(), entries.size()}, opt))
    return std::string();
  return out.s;
}

std::string header_image_of(const std::string &mount, const std::vector<PackFile> &packs,
  const VromfsDumpWriteOptions &opt, const std::string &list_name, const std::string *list_text)
{
  // The image is mounted at the game folder for the mount "res", else at the mount folder itself.
  const std::string prefix = mount == "res" ? "res/" : "";
  std::vector<std::pair<std::string, std::string>> files;
  files.emplace_back(prefix + list_name, list_text ? *list_text : pack_list_text(packs));
  // The suffix is added to the full pack name: "a.grp" becomes "a.grpcache.bin", or
  // "res/a.grpcache.bin" for the mount "res".
  for (const PackFile &p : packs)
    files.emplace_back(prefix + p.name + "cache.bin", pack_header_of(p.bytes));
  return vromfs_dump_of(files, opt);
}

void write_pack_header_file(const std::string &pack_path, const std::string &pack_bytes)
{
  write_file(pack_path + "cache.bin", pack_header_of(pack_bytes));
}

void install_version(const std::string &root, const std::string &mount, const std::vector<PackFile> &packs,
  const std::string &image_name)
{
  for (const PackFile &p : packs)
    write_file(root + "/" + mount + "/" + p.name, p.bytes);
  write_file(root + "/" + mount + "/" + image_name, header_image_of(mount, packs));
}

std::string read_file(const std::string &path)
{
  // A file that cannot be opened reads as an empty string, the same as an empty file;
  // file_exists() tells them apart.
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

void write_file(const std::string &path, const std::string &bytes)
{
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), std::streamsize(bytes.size()));
}

bool file_exists(const std::string &path)
{
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}
} // namespace resupdtest
