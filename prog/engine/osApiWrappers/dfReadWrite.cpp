// Reading, writing and positioning through df_ handles: C streams and reader slots alike.
#include "fileLayerInternal.h"
#include <algorithm>

using namespace fileinternal;

// Reads len bytes; a short read asks the host hooks whether to read the whole request again.
static int read_with_retry(FILE *fp, void *buf, int len, bool clear_error)
{
  for (;;)
  {
    int got = int(fread(buf, 1, size_t(len), fp));
    if (got == len)
      return got;
    // Where the request began: asked for 50 bytes at 100 and given 20, the stream stands at 120,
    // so start is 100. For a pack entry the hooks get an offset in the pack file, not in the
    // entry.
    long start = ftell(fp) - std::max(got, 0);
    bool retry = feof(fp) ? (tmv_on_read_beyond_eof_cb && tmv_on_read_beyond_eof_cb(fp, int(start), len, got))
                          : (tmv_on_read_error_cb && tmv_on_read_error_cb(fp, int(start), len));
    if (!retry)
      return got;
    if (clear_error)
      clearerr(fp);
    // The whole request is read again from start, overwriting the partial bytes in buf, for as
    // long as a hook answers true.
    fseek(fp, start, SEEK_SET);
  }
}

int df_read(df_handle h, void *buf, int len)
{
  if (!h)
    return -1;
  if (RomFileReader *r = slot_of(h))
  {
    if (len < 1 || r->pos >= r->size)
      return 0;
    // Clipped to the entry: at pos 90 of 100, a request for 50 becomes 10. Without this a pack
    // read would run into the bytes that follow the entry.
    int n = std::min(len, r->size - r->pos);
    if (!r->pack)
    {
      memcpy(buf, r->data + r->pos, n);
      r->pos += n;
      return n;
    }
    int got = read_with_retry(r->pack, buf, n, false);
    r->pos = int(ftell(r->pack)) - r->baseOfs;
    return got;
  }
  return len < 1 ? 0 : read_with_retry((FILE *)h, buf, len, true);
}

int df_write(df_handle h, const void *buf, int len)
{
  if (!h)
    return -1;
  if (slot_of(h) || len < 1)
    return 0;
  return int(fwrite(buf, 1, size_t(len), (FILE *)h));
}

int df_vprintf(df_handle h, const char *fmt, va_list ap)
{
  if (!h)
    return -1;
  if (slot_of(h))
    return 0;
  return vfprintf((FILE *)h, fmt, ap);
}

int df_cprintf(df_handle h, const char *fmt, ...)
{
  va_list ap;
  va_start(ap, fmt);
  int res = df_vprintf(h, fmt, ap);
  va_end(ap);
  return res;
}

// A line from a reader slot; the line feed that ends a line is not copied.
static char *slot_gets(RomFileReader *r, char *buf, int size)
{
  if (r->pack)
  {
    if (r->pos >= r->size || !fgets(buf, size, r->pack))
      return nullptr;
    int newPos = int(ftell(r->pack)) - r->baseOfs;
    if (newPos > r->size)
    {
      // The line ran on into the next entry of the pack.
      buf[r->size - r->pos] = 0;
      // With pos 95 and size 100 the cut above lands at buf[5]; pos is set to the entry's end and
      // the stream goes back there to match.
      r->pos = r->size;
      fseek(r->pack, r->baseOfs + r->size, SEEK_SET);
    }
    else
      r->pos = newPos;
    return buf;
  }
  int left = r->size - r->pos;
  int n = std::min(size, left);
  if (n <= 0)
    return nullptr;
  const char *src = r->data + r->pos;
  // Leaves a byte for the terminating zero: with size 10 and 100 bytes left, room is 9; with 5
  // left it is 5.
  int room = std::min(n, size - 1);
  if (const char *lf = (const char *)memchr(src, '\n', room))
  {
    int k = int(lf - src);
    memcpy(buf, src, k);
    buf[k] = 0;
    r->pos += k + 1;
    return buf;
  }
  memcpy(buf, src, room);
  buf[room] = 0;
  r->pos += room;
  return buf;
}

char *df_gets(char *buf, int size, df_handle h)
{
  if (!h || !buf || size < 1)
    return nullptr;
  if (RomFileReader *r = slot_of(h))
    return slot_gets(r, buf, size);
  return fgets(buf, size, (FILE *)h);
}

int df_flush(df_handle h)
{
  if (!h || slot_of(h))
    return 0;
  return fflush((FILE *)h);
}

// Takes 64 bits so that pos + delta cannot overflow. The end itself (pos == size) is allowed; a
// target outside the entry is refused and leaves the position unchanged.
static int slot_seek(RomFileReader *r, int64_t pos)
{
  if (pos < 0 || pos > r->size)
    return -1;
  r->pos = int(pos);
  // pos and the pack stream must move together, because df_read clips by pos but reads from
  // wherever the stream stands.
  if (r->pack)
    return fseek(r->pack, long(r->baseOfs) + r->pos, SEEK_SET);
  return 0;
}

int df_seek_to(df_handle h, int pos)
{
  if (!h)
    return -1;
  if (RomFileReader *r = slot_of(h))
    return slot_seek(r, pos);
  return fseek((FILE *)h, pos, SEEK_SET);
}

int df_seek_rel(df_handle h, int delta)
{
  if (!h)
    return -1;
  if (RomFileReader *r = slot_of(h))
    return slot_seek(r, int64_t(r->pos) + delta);
  return fseek((FILE *)h, delta, SEEK_CUR);
}

int df_seek_end(df_handle h, int delta)
{
  if (!h)
    return -1;
  if (RomFileReader *r = slot_of(h))
    return slot_seek(r, int64_t(r->size) + delta);
  return fseek((FILE *)h, delta, SEEK_END);
}

int df_tell(df_handle h)
{
  if (!h)
    return -1;
  if (RomFileReader *r = slot_of(h))
    return r->pos;
  return int(ftell((FILE *)h));
}

int df_length(df_handle h)
{
  if (!h)
    return -1;
  if (RomFileReader *r = slot_of(h))
    return r->size;
  FILE *fp = (FILE *)h;
  // A C stream is measured by seeking to its end and back, so no other thread may use the handle
  // meanwhile.
  long pos = ftell(fp);
  fseek(fp, 0, SEEK_END);
  long len = ftell(fp);
  fseek(fp, pos, SEEK_SET);
  return int(len);
}

VirtualRomFsData *df_get_vromfs_for_file_ptr(df_handle h)
{
  RomFileReader *r = slot_of(h);
  return r ? r->fs : nullptr;
}

const char *df_get_vromfs_file_data_for_file_ptr(df_handle h, int *out_size)
{
  RomFileReader *r = slot_of(h);
  if (!r)
    return nullptr;
  if (out_size)
    *out_size = r->size;
  // Null for a pack entry too, though its size has been filled in above; such data has to be read
  // with df_read.
  return r->pack ? nullptr : r->data;
}
