// The loading entry points: by file name, from text in memory, and from any stream whose first bytes tell the
// form (text, full binary, packed, shared-name-map, older binary, zlib-packed).
#include "blk_loadForms.h"
#include "blk_shared.h"
#include <debug/tmv_fatal.h>
#include <debug/tmv_log.h>
#include <ioSys/tmv_dataBlockFormats.h>
#include <ioSys/tmv_fileIo.h>
#include <ioSys/tmv_memIo.h>
#include <ioSys/tmv_zlibIo.h>
#include <ioSys/tmv_zstdIo.h>
#include <memory/tmv_memBase.h>
#include <osApiWrappers/tmv_direct.h>
#include <osApiWrappers/tmv_files.h>
#include <string.h>
#include <util/tmv_string.h>

using namespace dblk;

static constexpr int TEXT_CHUNK = 16384;
static constexpr int UNNAMED_TEXT_PREFIX = 512;

// Does nothing on a block without shared state, so callers need not test for it.
void dblk::set_tree_flag(DataBlock &blk, uint32_t bits, bool on)
{
  if (!blk.shared)
    return;
  if (on)
    blk.shared->flags |= bits;
  else
    blk.shared->flags &= ~bits;
}

static uint32_t tree_flags(const DataBlock &blk) { return blk.shared ? blk.shared->flags : 0; }
// Renames the source only through the topmost block; loading into a nested block leaves the tree's
// name alone.
static void set_src_name(DataBlock &blk, const char *fname)
{
  if (blk.topMost())
    blk.shared->setSrcFile(fname);
}
// With this name the text loaders skip their reset and renaming, so loadText adds the statements
// of a non-empty text to the tree as it stands.
static bool is_patch_name(const char *fname) { return fname && strcmp(fname, ".patch") == 0; }

bool DataBlock::load(const char *fname, IFileNotify *fnotify)
{
  reset();
  if (!fname || !*fname)
  {
    set_tree_flag(*this, TREE_VALID, false);
    issue_error_missing_file(fname ? fname : "", "invalid BLK filename");
    return false;
  }
  FullFileLoadCB crd(nullptr);
  const char *used = fname;
  String withExt(strmem);
  // The first miss is not final, so the hook stays silent here. A name without an extension gets a
  // second try: "gamedata" is looked up as "gamedata.blk". A name that has one is not tried again.
  if (!crd.open(fname, DF_READ | DF_NO_MISSING_HOOK) && !dd_get_fname_ext(fname))
  {
    withExt.printf(0, "%s.blk", fname);
    if (crd.open(withExt.str(), DF_READ | DF_NO_MISSING_HOOK))
      used = withExt.str();
  }
  if (!crd.isOpen())
  {
    // Robust loading drops the log line and the not-found callback; the tree is still marked
    // invalid and the load still returns false.
    if (!(tree_flags(*this) & TREE_ROBUST_LOAD))
    {
      logwarn("BLK: failed to open file \"%s\" (%s)", fname, withExt.str());
      if (fatalOnMissingFile && tmv_on_file_not_found)
        tmv_on_file_not_found(fname);
    }
    set_tree_flag(*this, TREE_VALID, false);
    issue_error_missing_file(fname, "BLK not found");
    return false;
  }
  set_src_name(*this, used);
  const int len = df_length(crd.handle());
  if (len < 0)
  {
    set_tree_flag(*this, TREE_VALID, false);
    issue_error_load_failed(used, nullptr);
    return false;
  }
  // The notification carries the name that really opened, with any added ".blk", and comes before
  // the content is read, so it is sent even when parsing fails later.
  if (fnotify)
    fnotify->onFileLoaded(used);
  // An empty file gives a valid empty tree whatever the read flags are, because this returns
  // before the binary-only test of loadFromStream.
  if (len == 0)
  {
    set_tree_flag(*this, TREE_VALID, true);
    return true;
  }
  return loadFromStream(crd, used, fnotify, unsigned(len));
}

// Text of a tree loaded without a name: "BLK\n" and the beginning of the text, so messages can point at it.
static void set_unnamed_text_name(DataBlock &blk, const char *text, int len, int keep, const char *tail)
{
  String name(strmem);
  // With keep 508 and tail "...", a text of 600 characters gives "BLK\n", its first 508 characters
  // and the dots; one of 100 characters is taken whole, without dots.
  name.printf(0, "BLK\n%.*s%s", len < keep ? len : keep, text, len >= keep ? tail : "");
  set_src_name(blk, name.str());
}

static bool parse_text_buffer(DataBlock &blk, tmv::Vector<char> &buf, const char *fname,
  DataBlock::IFileNotify *fnotify)
{
  const bool ok = parse_from_text(blk, buf, fname, tree_flags(blk) & TREE_ROBUST_LOAD, fnotify);
  set_tree_flag(blk, TREE_VALID, ok);
  return ok;
}

bool DataBlock::loadText(const char *text, int len, const char *fname, IFileNotify *fnotify)
{
  // Refused before the reset, so the tree keeps its content.
  if (tree_flags(*this) & TREE_BINARY_ONLY)
    return false;
  if (!text || len < 0)
    len = 0;
  // The UTF-8 byte order mark is dropped before the length test, so a text of nothing but the mark
  // counts as empty.
  if (len >= 3 && uint8_t(text[0]) == 0xEF && uint8_t(text[1]) == 0xBB && uint8_t(text[2]) == 0xBF)
    text += 3, len -= 3;
  if (len == 0)
  {
    reset();
    set_tree_flag(*this, TREE_VALID, true);
    return true;
  }
  tmv::Vector<char> buf(tmpmem);
  // Leaves room for the line feed and two zero bytes that parse_from_text appends.
  buf.reserve(uint32_t(len) + 3);
  buf.resize(uint32_t(len));
  memcpy(buf.data(), text, size_t(len));
  if (!is_patch_name(fname))
  {
    reset();
    if (fname && *fname)
      set_src_name(*this, fname);
    else
      set_unnamed_text_name(*this, text, len, 508, "...");
  }
  return parse_text_buffer(*this, buf, fname, fnotify);
}

// The end of every binary form: a valid, trimmed tree named after the file, or a reported failure.
bool dblk::finish_binary_load(DataBlock &blk, bool ok, const char *fname)
{
  if (ok)
  {
    if (fname && *fname)
      set_src_name(blk, fname);
    set_tree_flag(blk, TREE_VALID, true);
    blk.shrink();
    return true;
  }
  set_tree_flag(blk, TREE_VALID, false);
  blk.issue_error_load_failed(fname ? fname : blk.resolveFilename(), nullptr);
  return false;
}

static bool load_packed_full(DataBlock &blk, IGenLoad &crd, const char *fname)
{
  uint8_t sz[3];
  crd.read(sz, 3);
  // The frame size is three bytes, low byte first: 10 27 00 (hex) is 0x2710, so 10000 bytes
  // follow.
  const int packed = int(sz[0] | (sz[1] << 8) | (sz[2] << 16));
  ZstdLoadCB zcrd(crd, packed);
  uint8_t first = 0;
  const bool gotFirst = zcrd.tryRead(&first, 1) == 1;
  bool ok = false;
  // The unpacked data must start with the form byte of the full binary form. It is consumed here,
  // since loadFromBinDump is told the form by its arguments.
  if (gotFirst && first == BBF_full_binary_in_stream)
    ok = blk.loadFromBinDump(zcrd, nullptr, false);
  else if (!(tree_flags(blk) & TREE_ROBUST_LOAD))
    tmv_assert_failed(false, __FILE__, __LINE__, __FUNCTION__,
      "zcrd.readIntP<1>() == dblk::BBF_full_binary_in_stream", nullptr);
  zcrd.ceaseReading();
  zcrd.close();
  return finish_binary_load(blk, ok, fname);
}

static bool load_zlib_packed(DataBlock &blk, IGenLoad &crd, const uint8_t *hdr, const char *fname,
  DataBlock::IFileNotify *fnotify)
{
  uint32_t unpacked, packed;
  memcpy(&unpacked, hdr + 4, 4);
  memcpy(&packed, hdr + 8, 4);
  // Both sizes are handed on as int below, so bigger ones are refused before the buffer is
  // allocated.
  if (unpacked > 0x7FFFFFF0u || packed > 0x7FFFFFF0u)
    return finish_binary_load(blk, false, fname);
  tmv::Vector<char> buf(tmpmem);
  buf.resize(unpacked);
  {
    ZlibLoadCB zcrd(crd, int(packed), false, false);
    zcrd.read(buf.data(), int(unpacked));
    zcrd.ceaseReading();
    zcrd.close();
  }
  InPlaceMemLoadCB mcrd(buf.data(), int(unpacked));
  // The unpacked bytes go through the form choice again, so they may hold text as well as a binary
  // form.
  return blk.loadFromStream(mcrd, fname, fnotify, unpacked);
}

static bool load_text_stream(DataBlock &blk, IGenLoad &crd, const char *head, int head_len, const char *fname,
  DataBlock::IFileNotify *fnotify, unsigned hint_size)
{
  if (tree_flags(blk) & TREE_BINARY_ONLY)
    return false;
  tmv::Vector<char> buf(tmpmem);
  // A hint of 0x7FFF0000 or more is treated as no hint; the buffer then grows as chunks arrive.
  buf.reserve(hint_size < 0x7FFF0000u ? hint_size + 12 : 12);
  // Text ends at its first zero byte. One inside the head means the whole text is here already,
  // and the stream is not read further.
  const char *z = static_cast<const char *>(memchr(head, 0, size_t(head_len)));
  buf.resize(uint32_t(z ? z - head : head_len));
  memcpy(buf.data(), head, buf.size());
  if (!z && head_len == 12)
    for (;;)
    {
      // Each turn grows the buffer by a chunk, then cuts it to the bytes received or to the first
      // zero byte. A text of 20000 bytes takes 12 from the head, 16384 from the first turn and
      // 3604 from the second, which is short and so ends the loop. The stream may be left past a
      // zero byte, since whole chunks are requested.
      const uint32_t at = buf.size();
      buf.resize(at + TEXT_CHUNK);
      const int got = crd.tryRead(buf.data() + at, TEXT_CHUNK);
      const int n = got > 0 ? got : 0;
      const char *zc = static_cast<const char *>(memchr(buf.data() + at, 0, size_t(n)));
      buf.resize(at + uint32_t(zc ? zc - (buf.data() + at) : n));
      if (zc || n < TEXT_CHUNK)
        break;
    }
  if (!is_patch_name(fname))
  {
    blk.reset();
    if (fname && *fname)
      set_src_name(blk, fname);
    else
      set_unnamed_text_name(blk, buf.data(), int(buf.size()), UNNAMED_TEXT_PREFIX, "");
  }
  return parse_text_buffer(blk, buf, fname, fnotify);
}

static bool load_12_byte_forms(DataBlock &blk, IGenLoad &crd, uint8_t first, const char *fname,
  DataBlock::IFileNotify *fnotify, unsigned hint_size)
{
  uint8_t hdr[12];
  // The caller has already consumed the form byte and the stream is not rewound, so the header is
  // put together again from it.
  hdr[0] = first;
  const int got = 1 + crd.tryRead(hdr + 1, 11);
  // The binary headers below need 12 bytes, so a shorter stream such as "a:i=1" is handed to
  // loadText whole.
  if (got < 12)
  {
    if (tree_flags(blk) & TREE_BINARY_ONLY)
      return false;
    return blk.loadText(reinterpret_cast<const char *>(hdr), got, fname, fnotify);
  }
  // The literal is split after \0 because "\01" in one piece would be read as a single octal
  // escape.
  if (memcmp(hdr, "blk \0" "1.1", 8) == 0)
  {
    blk.issue_error_load_failed(fname ? fname : blk.resolveFilename(), "obsolete binary BLK: format 1.1");
    set_tree_flag(blk, TREE_VALID, false);
    return false;
  }
  if (memcmp(hdr, "\0\0SB", 4) == 0 && memcmp(hdr + 8, "\0blk", 4) == 0)
  {
    blk.issue_error_load_failed(fname ? fname : blk.resolveFilename(), "obsolete text BLK in stream");
    set_tree_flag(blk, TREE_VALID, false);
    return false;
  }
  if (memcmp(hdr, "\0BBF", 4) == 0)
  {
    const unsigned ver = unsigned(hdr[4] | (hdr[5] << 8));
    if (ver != 3)
    {
      blk.issue_error_load_failed_ver(fname ? fname : blk.resolveFilename(), 3, ver);
      set_tree_flag(blk, TREE_VALID, false);
      return false;
    }
    uint32_t size;
    memcpy(&size, hdr + 8, 4);
    // The stored size counts from the end of the 12-byte header. At position 12 with size 100 the
    // reader must stop exactly at 112; stopping earlier or later fails the load.
    const int64_t end = int64_t(crd.tell()) + size;
    const bool ok = blk.doLoadFromStreamBBF3(crd) && int64_t(crd.tell()) == end;
    return finish_binary_load(blk, ok, fname);
  }
  if (memcmp(hdr, "\0BBz", 4) == 0)
    return load_zlib_packed(blk, crd, hdr, fname, fnotify);
  return load_text_stream(blk, crd, reinterpret_cast<const char *>(hdr), 12, fname, fnotify, hint_size);
}

bool DataBlock::loadFromStream(IGenLoad &crd, const char *fname, IFileNotify *fnotify, unsigned hint_size)
{
  // The tree is emptied before the first read, so a load that fails does not bring the old content
  // back.
  reset();
  if (fname && topMost() && (!shared->srcFile || strcmp(fname, shared->srcFile) != 0))
    shared->setSrcFile(fname);
  try
  {
    uint8_t first = 0;
    // A stream without a byte is a valid empty tree, except in binary-only mode, where it is a
    // failure.
    if (crd.tryRead(&first, 1) != 1)
    {
      if (tree_flags(*this) & TREE_BINARY_ONLY)
        return false;
      set_tree_flag(*this, TREE_VALID, true);
      return true;
    }
    // One byte settles forms 1 to 5 and the deduplicated one; text and the older binary headers
    // need more, so the default branch passes the byte on.
    switch (first)
    {
      case BBF_full_binary_in_stream:
      case BBF_full_binary_dedup:
        return finish_binary_load(*this, loadFromBinDump(crd, nullptr, first == BBF_full_binary_dedup), fname);
      case BBF_full_binary_packed: return load_packed_full(*this, crd, fname);
      case BBF_shared_nm_binary:
      case BBF_shared_nm_binary_z:
      case BBF_shared_nm_binary_zd: return load_shared_nm_form(*this, crd, first, fname);
      default: return load_12_byte_forms(*this, crd, first, fname, fnotify, hint_size);
    }
  }
  catch (const IGenLoad::LoadException &)
  {
    // A read error can strike halfway through the body; the reset drops what was built before the
    // tree is marked invalid.
    reset();
    return finish_binary_load(*this, false, fname);
  }
}
