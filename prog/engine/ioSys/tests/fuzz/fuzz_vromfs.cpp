// The vromfs loader over dumps in memory under libFuzzer: every input loads or is refused. A loaded image has
// sorted, terminated names and file data inside its body, and mounted, its names are looked up through the
// mount table.
#include <debug/tmv_log.h>
#include <ioSys/tmv_vromfsLoad.h>
#include <memory/tmv_memBase.h>
#include <util/tmv_safeArg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace
{
// Formats every log line (the loader's refusals name parts of the input) and keeps it off the output.
int quiet_log(int, const char *fmt, const void *args, int n, const char *, int)
{
  char buf[1024];
  TamroSafeArg::mixed_print_fmt(buf, int(sizeof(buf)), fmt ? fmt : "", args, n);
  return 0;
}

volatile unsigned g_sink;

[[noreturn]] void fail(const char *what)
{
  fprintf(stderr, "fuzz_vromfs: %s\n", what);
  abort();
}

void check_image(VirtualRomFsData *fs, uint32_t fullSz)
{
  if (fs->files.size() != fs->data.size())
    fail("names and entries differ in number");
  const char *body = (const char *)fs + VirtualRomFsData::FS_OFFS;
  unsigned sum = 0;
  for (int i = 0; i < fs->files.size(); i++)
  {
    const char *name = fs->files[i];
    if (!name || name < body || name >= body + fullSz || !memchr(name, 0, size_t(body + fullSz - name)))
      fail("a name outside the body");
    if (i && strcmp(fs->files[i - 1], name) >= 0)
      fail("names not sorted");
    const VromfsEntry &e = fs->data[i];
    if (e.size && (e.data < body || e.size > fullSz || e.data > body + fullSz - e.size))
      fail("file data outside the body");
    for (uint32_t k = 0; k < e.size; k++)
      sum += uint8_t(e.data[k]);
    if (fs->attr.present)
      sum += fs->attr.attr[i];
  }
  // The lookup of a few names through the mount table: what it finds is read in full.
  add_vromfs(fs);
  for (int i = 0; i < fs->files.size() && i < 16; i++)
  {
    VirtualRomFsData *from = nullptr;
    VromReadHandle h = vromfs_get_file_data_one(fs->files[i], &from);
    if (h && from != fs)
      fail("a name found in another image");
    for (int k = 0; h && k < h.size; k++)
      sum += uint8_t(h.data[k]);
  }
  remove_vromfs(fs);
  g_sink = sum;
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
  debug_set_log_callback(&quiet_log);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  VirtualRomFsData *fs = load_vromfs_dump_from_mem({(const char *)data, size}, defaultmem);
  if (!fs)
    return 0;
  VirtualRomFsDataHdr hdr;
  memcpy(&hdr, data, sizeof(hdr));
  check_image(fs, hdr.fullSz);
  release_vromfs(fs, defaultmem);
  return 0;
}
