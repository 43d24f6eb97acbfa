// Manifest reader under libFuzzer, both layouts: every input parses or is refused. A refused one leaves an
// empty model; a parsed one holds only files with a size and a path inside the game folder, tag lists that
// name its own files, archive entries inside the game folder, and a snapshot that lists the files and the
// entries in that order with their tags and packs.
#include "fuzz_common.h"
#include "zvd_zvpParse.h"
#include "zvd_zvpStatus.h"
#include <string.h>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
  fuzz_quiet_log();
  return 0;
}

static void walk_model(const ZvdZvp &zvp)
{
  size_t entries = 0;
  for (const ZvdZvp::File &f : zvp.files)
  {
    if (f.path.empty() || zvd_zvp_path_escapes(f.path.str()) || f.size <= 0 || f.hash.empty())
      fuzz_fail("a file without a path inside the game folder, a size or a hash");
    for (const ZvPath &p : f.unpackedFiles)
      if (zvd_zvp_path_escapes(p.str()))
        fuzz_fail("an archive entry outside the game folder");
    if (f.unpackable)
      entries += f.unpackedFiles.size();
  }
  for (const auto &t : zvp.tagFiles)
    for (size_t i : t.second)
      if (i >= zvp.files.size() || !zvp.files[i].tags.count(t.first))
        fuzz_fail("a tag list names a file that does not carry the tag");

  ZvdZvpStatus *snapshot = new ZvdZvpStatus;
  snapshot->init(zvp);
  IZovix2Zvp *view = snapshot;
  if (strcmp(view->getProject(), zvp.project.c_str()) != 0 || strcmp(view->getVersion(), zvp.version.c_str()) != 0)
    fuzz_fail("the snapshot names another project or version");
  if (view->getFileCount() != zvp.files.size() + entries || view->getFile(view->getFileCount()))
    fuzz_fail("the snapshot lists another number of files");
  for (unsigned i = 0; i < view->getFileCount(); i++)
  {
    const IZovix2ZvpFile *f = view->getFile(i);
    if (!f->getPath() || !f->getHash() || f->getTag(f->getTagsCount()))
      fuzz_fail("a snapshot entry without its texts");
    for (unsigned t = 0; t < f->getTagsCount(); t++)
      if (!f->getTag(t))
        fuzz_fail("a snapshot entry lost a tag");
    if ((i < zvp.files.size()) != (f->getZipIdx() == -1) || f->getZipIdx() >= int(zvp.files.size()))
      fuzz_fail("an archive entry that names no archive");
    if (IZovix2Strings *packs = f->getPacks())
    {
      if (packs->count() == 0 || packs->get(packs->count()))
        fuzz_fail("a pack list of the wrong length");
      for (uint32_t k = 0; k < packs->count(); k++)
        if (!packs->get(k))
          fuzz_fail("a pack list lost a name");
      packs->free();
    }
  }
  view->free();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  const zv::vector<char> bytes((const char *)data, (const char *)data + size);
  for (unsigned flags : {0u, unsigned(ZVP_PARSE_PIECES | ZVP_PARSE_EXTRA)})
  {
    ZvdZvp zvp;
    zvp.project = "before";
    if (!zvd_parse_zvp_from_buf(bytes, zvp, flags))
    {
      if (!zvp.files.empty() || !zvp.project.empty())
        fuzz_fail("a refused manifest left a model behind");
      continue;
    }
    walk_model(zvp);
  }
  return 0;
}
