// Zip-comment signature checks under libFuzzer. Every input is taken twice: as a whole archive, checked in memory
// and as a file (both checks must agree), and as the comment of a real signed archive, after its end record's
// comment-length field. The checks refuse or accept without harm; an accepted comment has the signature form,
// and the archive's own comment is accepted.
#include <zipSign.h>
#include <debug/tmv_log.h>
#include <zovix2/zv_fs.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace
{
int quiet(int, const char *, const void *, int, const char *, int) { return 0; }

// The signed archive up to its comment-length field, and its comment.
zv::bytes signedHead, ownComment;
ZvPath scratchFolder, scratchFile;

[[noreturn]] void fail(const char *what)
{
  fprintf(stderr, "fuzz check failed: %s\n", what);
  abort();
}

bool check_as_file(const uint8_t *data, size_t size)
{
  FILE *f = fopen(scratchFile.c_str(), "wb");
  if (!f || fwrite(data, 1, size, f) != size || fclose(f) != 0)
    fail("the scratch archive could not be written");
  return zipsign_check(scratchFile);
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
  debug_set_log_callback(&quiet);
  zv::bytes base;
  size_t pos = 0;
  if (!ZvFs::loadFile(ZvPath(FUZZ_ZIPSIGN_BASE), base) || !zipsign_get_comment_pos_mem(base, pos, &ownComment))
    fail("the signed archive " FUZZ_ZIPSIGN_BASE " could not be read");
  signedHead.assign(base.begin(), base.begin() + ptrdiff_t(pos));
  char tmpl[] = "/tmp/fuzz_zipsign.XXXXXX";
  if (!mkdtemp(tmpl))
    fail("no scratch folder");
  scratchFolder = ZvPath(tmpl);
  scratchFile = ZvPath(scratchFolder, ZvPath("archive.zip"));
  if (!zipsign_check_mem(base) || !check_as_file(reinterpret_cast<const uint8_t *>(base.data()), base.size()))
    fail("the signed archive is refused");
  atexit([] { ZvFs::removeTree(scratchFolder, false); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  const zv::bytes whole(data, data + size);
  if (zipsign_check_mem(whole) != check_as_file(data, size))
    fail("the memory and the file check disagree");

  zv::bytes archive = signedHead;
  const size_t len = size & 0xFFFF;
  archive.push_back(char(len & 0xFF));
  archive.push_back(char(len >> 8));
  archive.insert(archive.end(), data, data + size);
  const bool ok = zipsign_check_mem(archive);
  if (ok && (size <= ZIPSIGN_PREFIX_LEN || memcmp(data, ZIPSIGN_PREFIX, ZIPSIGN_PREFIX_LEN) != 0))
    fail("a comment without the signature form is accepted");
  if (!ok && whole == ownComment)
    fail("the archive's own comment is refused");
  return 0;
}
