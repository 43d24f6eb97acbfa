/*
 * Loads settings into a DataBlock from memory or from a file. A file is read whole, and its first
 * byte decides between the binary loader and the text parser; text from memory goes straight to
 * the parser. A failed file load leaves the block empty, and error reports are swallowed for
 * robust loads and for patches.
 */
#include "settingsBlkIo.h"
#include <generic/tmv_vector.h>
#include <ioSys/tmv_dataBlockFormats.h>
#include <ioSys/tmv_memIo.h>
#include <osApiWrappers/tmv_files.h>
#include <string.h>
#include <optional>
#include <string>

namespace
{
// Fails on a negative length or a short read as well as on a failed open; an empty file succeeds
// with no bytes.
bool read_whole_file(const char *name, tmv::Vector<char> &out)
{
  df_handle h = df_open(name, DF_READ);
  if (!h)
    return false;
  const int len = df_length(h);
  bool ok = len >= 0;
  if (ok)
  {
    out.resize(uint32_t(len));
    ok = len == 0 || df_read(h, out.data(), len) == len;
  }
  df_close(h);
  return ok;
}
} // namespace

namespace
{
// Takes the parser's error reports of a robust load and of a patch: a patch's reports quote its lines, which
// may hold credentials, and a broken patch must not stop the start-up; the caller reports it by file name.
struct SilentErrors : DataBlock::IErrorReporterPipe
{
  void reportError(const char *, bool) override {}
};
} // namespace

bool settings_blk_load_text(DataBlock &blk, const char *text, int len, bool patch, bool robust)
{
  if (!patch)
    blk.reset();
  tmv::Vector<char> buf;
  buf.resize(uint32_t(len > 0 ? len : 0));
  if (len > 0)
    memcpy(buf.data(), text, size_t(len));
  if (!patch && !robust)
    return parse_from_text(blk, buf, nullptr, robust, nullptr);
  SilentErrors sink;
  // The sink is declared before the installer, so it outlives the installer that points at it.
  DataBlock::InstallReporterRAII install(&sink);
  return parse_from_text(blk, buf, patch ? ".patch" : nullptr, robust, nullptr);
}

bool settings_blk_load_file(DataBlock &blk, const char *fname, bool robust)
{
  blk.reset();
  if (!fname || !*fname)
  {
    if (!robust)
      blk.issue_error_missing_file(fname ? fname : "", "invalid BLK filename");
    return false;
  }
  std::string name = fname;
  tmv::Vector<char> data;
  bool found = read_whole_file(name.c_str(), data);
  // Only the last path component is searched for a dot: "conf.d/game" is retried as
  // "conf.d/game.blk". Without a slash, rfind gives npos and adding 1 wraps to 0, the start of the
  // name.
  if (!found && !strchr(name.c_str() + name.rfind('/') + 1, '.'))
  {
    name += ".blk";
    found = read_whole_file(name.c_str(), data);
  }
  if (!found)
  {
    if (!robust)
      blk.issue_error_missing_file(fname, "BLK not found");
    return false;
  }
  const uint8_t form = data.size() ? uint8_t(data[0]) : 0;
  if (form == dblk::BBF_full_binary_in_stream || form == dblk::BBF_full_binary_dedup)
  {
    bool ok = false;
    try
    {
      // The body starts after the format byte, hence the shift by one and the shorter length.
      InPlaceMemLoadCB crd(data.data() + 1, int(data.size() - 1));
      ok = blk.loadFromBinDump(crd, nullptr, form == dblk::BBF_full_binary_dedup);
    }
    catch (...)
    {
      ok = false;
    }
    if (!ok)
    {
      blk.reset();
      if (!robust)
        blk.issue_error_load_failed(name.c_str(), "malformed binary BLK");
    }
    return ok;
  }
  SilentErrors sink;
  // The optional lets the reporter be installed conditionally and still last until the parse is
  // done.
  std::optional<DataBlock::InstallReporterRAII> install;
  if (robust)
    install.emplace(&sink);
  const bool ok = parse_from_text(blk, data, name.c_str(), robust, nullptr);
  if (!ok)
    blk.reset();
  return ok;
}
