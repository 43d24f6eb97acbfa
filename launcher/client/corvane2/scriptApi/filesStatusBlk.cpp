// The files-status record of a game project: written from a manifest view, whole or not at all.
#include "filesStatusBlk.h"
#include "bufWriter.h"
#include "zvd_fileUtils.h"
#include "zvd_zvpParse.h"
#include "zvd_zvpStatus.h"
#include "zvd_zvpView.h"
#include <debug/tmv_log.h>
#include <zovix2/zv_fs.h>
#include <charconv>
#include <chrono>
#include <map>

namespace
{
template <typename T>
bool put_number(BufWriter &w, T v)
{
  // Room for the longest value, the 20 characters of -9223372036854775808. to_chars writes no
  // terminator, so the length comes from r.ptr.
  char digits[24];
  const auto r = std::to_chars(digits, digits + sizeof(digits), v);
  return w.put(digits, size_t(r.ptr - digits));
}

bool put_quoted(BufWriter &w, const char *head, const char *text)
{
  // The value goes through writeDatablockValue, not put, because it stands between quotes; a null
  // text becomes an empty value.
  return w.put(head) && w.put('"') && writeDatablockValue(w, text ? text : "") && w.put("\"\n", 2);
}

bool write_file_block(BufWriter &w, const IZovix2ZvpFile &f)
{
  // The lengths passed to put are counted by hand, without the terminator and with \n as one
  // character: "file{\n" is 6. Changing a literal means changing its number.
  if (!w.put("file{\n", 6) || !put_quoted(w, "  path:t=", f.getPath()))
    return false;
  if (!w.put("  size:i64=", 11) || !put_number(w, int64_t(f.getSize())) || !w.put('\n'))
    return false;
  if (!w.put("  status:i=", 11) || !put_number(w, uint32_t(f.getStatus())) || !w.put('\n'))
    return false;
  // A file without tags gets no tags block at all, not an empty one.
  const unsigned tags = f.getTagsCount();
  if (tags > 0)
  {
    if (!w.put("  tags{\n", 8))
      return false;
    for (unsigned t = 0; t < tags; t++)
      if (!put_quoted(w, "    tag:t=", f.getTag(t)))
        return false;
    if (!w.put("  }\n", 4))
      return false;
  }
  return w.put("}\n", 2);
}

// Writes every listed file's block into the open file and cuts it at the end; false on any failed write.
bool write_blocks(const ZvFileHandle &handle, IZovix2Zvp &zvp, std::map<uint32_t, size_t> &counts)
{
  BufWriter w(handle);
  const unsigned n = zvp.getFileCount();
  for (unsigned i = 0; i < n && w.ok(); i++)
  {
    const IZovix2ZvpFile *f = zvp.getFile(i);
    if (!f || f->getZipIdx() != -1)
      continue;
    // Feeds only the log lines of save_files_status_blk; skipped files are not counted.
    counts[uint32_t(f->getStatus())]++;
    write_file_block(w, *f);
  }
  // The flush must come before the cut, so that the buffered tail is in the file when its end is
  // fixed.
  return w.flush() && zvd_truncate_file(handle);
}

} // namespace

bool project_name_ok(const char *project)
{
  const zv::string name = project ? project : "";
  ZvPath joined;
  const ZvPath base("/");
  // Separators are refused on their own because a name such as a/b could combine without leaving
  // the base and still be two components. The comparison with base catches a name that adds
  // nothing to it, such as a single dot.
  if (name.empty() || name.find_first_of("/\\") != zv::string::npos || !ZvPath::combineUntrusted(base, name, joined) ||
      joined == base)
  {
    if (!name.empty())
      logdbg("Unsafe path %s refused", name.c_str());
    return false;
  }
  return true;
}

bool files_status_blk_path(const ZvPath &gameFolder, const char *project, ZvPath &out)
{
  if (!project_name_ok(project))
    return false;
  out = ZvPath::combine(ZvPath::combine(gameFolder, "content"), project);
  out.setExt(".blk");
  return true;
}

bool save_files_status_blk(IZovix2Zvp *zvp, const ZvPath &gameFolder, const char *project)
{
  const auto start = std::chrono::steady_clock::now();
  if (!zvp)
  {
    logdbg("Couldn't get .zvp status for project %s", project ? project : "");
    return false;
  }
  // Frees the view on every return below, including the refusals, so a caller must not use the
  // view after this call. It follows the null check because its destructor uses the pointer
  // unconditionally.
  struct Release
  {
    IZovix2Zvp *zvp;
    ~Release() { zvp->free(); }
  } release{zvp};

  ZvPath fileName;
  // Comes before the folder is created, so a refused name leaves nothing on the disk.
  if (!files_status_blk_path(gameFolder, project, fileName))
    return false;
  const ZvPath folder = fileName.base();
  if (!ZvFs::dirExists(folder) && !ZvFs::createTree(folder))
  {
    logdbg("Couldn't create folder %s", folder.c_str());
    return false;
  }
  // The record says which files are complete: it replaces the previous one only once all of it is on the disk.
  ZvFs::SaveTemp temp;
  if (!ZvFs::openSaveTemp(fileName, temp))
    return false;
  std::map<uint32_t, size_t> counts;
  const bool written = write_blocks(temp.file, *zvp, counts);
  if (!written)
    ZvFs::abandonSave(temp);
  // After a failed write the temporary file is abandoned, and the short circuit below keeps it
  // from being committed.
  if (!written || !ZvFs::commitSave(temp))
  {
    logdbg("Couldn't write %s", fileName.c_str());
    return false;
  }

  const long long us =
    std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
  // Whole milliseconds and a three-digit remainder: 12005 microseconds print as 12.005ms.
  logdbg("%s saved in %lld.%03lldms", fileName.c_str(), us / 1000, us % 1000);
  for (const auto &[status, count] : counts)
    logdbg("%zu files with status %d", count, int(status));
  return true;
}

bool save_new_files_status_blk(const zv::bytes &manifest, const ZvPath &gameFolder, const char *project)
{
  ZvdZvp zvp;
  if (!zvd_parse_zvp_from_buf(manifest, zvp, 0))
  {
    logdbg("Couldn't parse the manifest of %s for the files-status record", project ? project : "");
    return false;
  }
  // Made with new because save_files_status_blk takes the view over and frees it, whether or not
  // it writes the record.
  ZvdZvpStatus *view = new ZvdZvpStatus;
  view->init(zvp);
  // Overrides whatever status init gave, since none of these files counts as complete yet.
  for (ZvdZvpStatus::File &f : view->files)
    f.status = IZovix2ZvpFile::STATUS_UNKNOWN;
  return save_files_status_blk(view, gameFolder, project);
}
