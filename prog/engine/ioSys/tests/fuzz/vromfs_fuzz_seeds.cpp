// Writes the seeds of the vromfs fuzz target into the folder given: one dump of a small file set in each
// header form and packing the loader reads, written by write_vromfs_dump.
#include <ioSys/tmv_memIo.h>
#include <ioSys/tmv_vromfsWrite.h>
#include <memory/tmv_memBase.h>
#include <stdio.h>
#include <filesystem>
#include <string>
#include <vector>

namespace
{
// Builds the settings shared by signed and unsigned seeds; main adds the signature fields
// afterwards. One switch, dir, turns on both the directory header and the content digests.
VromfsDumpWriteOptions options(VromfsPacking packing, bool ext, bool dir, bool attrs)
{
  VromfsDumpWriteOptions o;
  o.packing = packing;
  o.extHeader = ext;
  o.version = ext ? 0x01020304 : 0;
  o.dirHeader = o.contentDigests = dir;
  o.attributes = attrs;
  return o;
}
} // namespace

// Returns 2 for wrong usage and 1 at the first seed that cannot be written, leaving the earlier
// ones in place.
int main(int argc, char **argv)
{
  if (argc != 2)
  {
    fprintf(stderr, "usage: vromfs_fuzz_seeds FOLDER\n");
    return 2;
  }
  const std::string folder = argv[1];
  std::error_code ec;
  // The error code overload does not throw. A folder that could not be made shows up below, when
  // fopen fails.
  std::filesystem::create_directories(folder, ec);
  const std::string settings = "video{\n  mode:t=\"fullscreen\"\n  width:i=1920\n}\n";
  const std::string big(3000, 'x');
  // The set mixes edge cases: names not given in sorted order, an empty file, a long run of one
  // byte that packs well, and attributes on only some entries.
  const std::vector<VromfsDumpEntry> files = {{"config/settings.blk", {settings.data(), settings.size()}, 1},
    {"a.txt", {"alpha", 5}}, {"empty.bin", {"", 0}}, {"ui/page.html", {"<html>page</html>", 17}, 2},
    {"zz/last.dat", {big.data(), big.size()}}};
  const char signature[] = "SIGNATURE-BYTES-OF-A-SIGNED-DUMP";

  struct Seed
  {
    const char *name;
    VromfsDumpWriteOptions opt;
  };
  std::vector<Seed> seeds = {
    {"stored", options(VromfsPacking::STORED, false, false, false)},
    {"zlib", options(VromfsPacking::ZLIB, false, false, false)},
    {"zstd", options(VromfsPacking::ZSTD, false, false, false)},
    {"ext_stored_dir_attrs", options(VromfsPacking::STORED, true, true, true)},
    {"ext_zlib_attrs", options(VromfsPacking::ZLIB, true, false, true)},
    {"ext_zstd_dir", options(VromfsPacking::ZSTD, true, true, false)},
    {"signed_zstd", options(VromfsPacking::ZSTD, true, false, false)},
    {"signed_stored", options(VromfsPacking::STORED, false, true, false)},
  };
  // The name prefix decides which seeds are signed, so renaming a seed can change its contents.
  for (Seed &s : seeds)
    if (std::string(s.name).rfind("signed_", 0) == 0)
    {
      s.opt.signedPlain = true;
      // The flag is set only where there is an extended header: signed_zstd gets it, signed_stored
      // keeps 0.
      s.opt.extFlags = s.opt.extHeader ? EXTF_SIGN_PLAIN_FILES : 0;
      // The length leaves out the terminating zero of the array.
      s.opt.signature = {signature, sizeof(signature) - 1};
    }
  for (const Seed &s : seeds)
  {
    DynamicMemGeneralSaveCB out(tmpmem);
    if (!write_vromfs_dump(out, {files.data(), files.size()}, s.opt))
    {
      fprintf(stderr, "vromfs_fuzz_seeds: cannot write %s\n", s.name);
      return 1;
    }
    const std::string path = folder + "/" + s.name + ".vromfs.bin";
    FILE *f = fopen(path.c_str(), "wb");
    const size_t size = size_t(out.size());
    // The result of fclose counts too, because buffered bytes may reach the disk only then and
    // fail there.
    if (!f || fwrite(out.data(), 1, size, f) != size || fclose(f) != 0)
    {
      fprintf(stderr, "vromfs_fuzz_seeds: cannot write %s\n", path.c_str());
      return 1;
    }
  }
  return 0;
}
