/*
 * Stores the names of a DataBlock body as one section and reads it back: a name count, a byte
 * total, then the zero-terminated texts in id order. Numbers use a compressed form of 7 bits a
 * byte, which the body's reader and writer share. On reading, count and total are checked before
 * the buffer is allocated; then each text gets the id of its place in the section, and its hash
 * goes into the map's index. The optional hash over the texts is computed the same way on both
 * sides.
 */
#include "blk_binFormat.h"
#include <debug/tmv_fatal.h>
#include <memory/tmv_memBase.h>
#include <string.h>
#include <utility>

// Writes the low 7 bits first and sets the top bit of each byte that has a successor. 300 becomes
// AC 02: its low 7 bits are 2C, the flag makes that AC, and 300 >> 7 leaves 2. A 32-bit value
// needs at most 5 bytes, the size of buf.
void writeCompressedUnsignedGeneric(unsigned value, IGenSave &cwr)
{
  uint8_t buf[5];
  int n = 0;
  while (value >= 0x80)
  {
    buf[n++] = uint8_t(value | 0x80);
    value >>= 7;
  }
  buf[n++] = uint8_t(value);
  cwr.write(buf, n);
}

// Stops at the first byte without the top bit or after MAX_BYTES, so a bad stream cannot make it
// run on. The top bit of the last allowed byte is ignored.
template <int MAX_BYTES>
static unsigned read_compressed(IGenLoad &crd)
{
  unsigned v = 0;
  for (int i = 0; i < MAX_BYTES; i++)
  {
    uint8_t b;
    crd.read(&b, 1);
    v |= unsigned(b & 0x7F) << (7 * i);
    if (!(b & 0x80))
      break;
  }
  return v;
}

void readCompressedUnsignedGeneric(unsigned &value, IGenLoad &crd)
{
  value = 0;
  value = read_compressed<5>(crd);
}

namespace dblk
{
uint16_t read_compressed_u16(IGenLoad &crd) { return uint16_t(read_compressed<3>(crd)); }

int64_t stream_bytes_left(IGenLoad &crd)
{
  const int64_t total = crd.getTargetDataSize();
  if (total < 0)
    return -1;
  const int64_t left = total - crd.tell();
  // A position past the reported size counts as nothing left, so that -1 keeps its one meaning of
  // an unknown size.
  return left < 0 ? 0 : left;
}

// The aligned routine of the MUM hash.
static uint64_t mum(uint64_t a, uint64_t b)
{
  // The 128-bit product is folded by adding its halves, so its high bits count in the result too.
  const unsigned __int128 r = (unsigned __int128)a * b;
  return uint64_t(r >> 64) + uint64_t(r);
}

static uint64_t mum_hash_aligned(uint64_t start, const uint8_t *p, size_t len)
{
  static const uint64_t prime[8] = {0x9EBDCAE10D981691ull, 0x32B9B9B97A27AC7Dull, 0x29B5584D83D35BBDull,
    0x4B04E0E61401255Full, 0x25E8F7B1F1C9D027ull, 0x80D4C8C000F3E881ull, 0xBD1255431904B9DDull,
    0x8A3BD4485EEE6D81ull};
  auto word = [](const uint8_t *q) {
    uint64_t w;
    memcpy(&w, q, 8);
    return w;
  };
  uint64_t h = mum(start, 0xC42B5E2E6480B23Bull);
  // A rest of exactly 64 bytes is left to the word loop below, which therefore sees at most eight
  // words, one for each prime.
  while (len > 64)
  {
    uint64_t x[8];
    for (int i = 0; i < 8; i++)
    {
      const uint64_t w = word(p + 8 * i);
      // A word equal to its prime would turn to 0 and wipe out its partner in the product, so it
      // is kept as it is.
      x[i] = w == prime[i] ? w : w ^ prime[i];
    }
    h ^= mum(x[0], x[1]) ^ mum(x[2], x[3]) ^ mum(x[4], x[5]) ^ mum(x[6], x[7]);
    h = mum(h, 0x7B51EC3D22F7096Full);
    p += 64;
    len -= 64;
  }
  for (size_t i = 0; i < len / 8; i++)
    h ^= mum(word(p + 8 * i), prime[i]);
  p += len & ~size_t(7);
  if (const size_t tail = len & 7)
  {
    // The last 1 to 7 bytes are joined lowest first: 01 02 03 gives 0x030201.
    uint64_t t = 0;
    for (size_t i = 0; i < tail; i++)
      t |= uint64_t(p[i]) << (8 * i);
    h ^= mum(t, 0xAF47D47C99B1461Bull);
  }
  return h;
}

uint64_t names_hash(const void *bytes, size_t size, uint32_t count)
{
  const uint64_t h = mum_hash_aligned(uint64_t(size) + count, static_cast<const uint8_t *>(bytes), size);
  const uint64_t r = mum(h, h);
  // write_names_base reports 0 for an empty map or a failed write, so a computed 0 is replaced by
  // 1.
  return r ? r : 1;
}

void move_name_map(DBNameMapBase &to, DBNameMapBase &from)
{
  to.clear();
  // The one-slot table of an empty map is the map's own counter, so the index moves field by field.
  const bool fromOwnSlot = from.slotHashes == &from.usedSlots;
  // Both flags have to be taken before the swaps. Afterwards an own-slot pointer refers to the
  // counter inside the other map and is set back to the new owner's counter.
  const bool toOwnSlot = to.slotHashes == &to.usedSlots;
  std::swap(to.usedSlots, from.usedSlots);
  std::swap(to.mask, from.mask);
  std::swap(to.slotHashes, from.slotHashes);
  std::swap(to.slotIds, from.slotIds);
  if (fromOwnSlot)
    to.slotHashes = &to.usedSlots;
  if (toOwnSlot)
    from.slotHashes = &from.usedSlots;
  to.entries.swap(from.entries);
  std::swap(to.strings.currentPage, from.strings.currentPage);
  to.strings.pages.swap(from.strings.pages);
  std::swap(to.strings.minPageShift, from.strings.minPageShift);
  std::swap(to.strings.pageShift, from.strings.pageShift);
  std::swap(to.strings.maxPageShift, from.strings.maxPageShift);
  std::swap(to.collisions, from.collisions);
  std::swap(to.indexedLengths, from.indexedLengths);
}
} // namespace dblk

namespace
{
// Frees a names buffer unless it was handed to a map.
struct OwnedBuf
{
  char *p = nullptr;
  ~OwnedBuf() { memfree_anywhere(p); }
  // The caller takes over the buffer; p becomes null, so the destructor no longer refers to it.
  char *release() { return std::exchange(p, nullptr); }
};
} // namespace

bool dblk::write_names_base(IGenSave &cwr, const DBNameMapBase &nm, uint64_t *names_hash_out)
{
  if (names_hash_out)
    *names_hash_out = 0;
  try
  {
    const uint32_t n = nm.nameCount();
    writeCompressedUnsignedGeneric(n, cwr);
    if (!n)
      return true;
    // The byte total precedes the texts, so the lengths need a pass of their own. Each name counts
    // its zero byte: "a" and "bc" give 2 + 3 = 5.
    uint64_t total = 0;
    for (uint32_t i = 0; i < n; i++)
    {
      unsigned len = 0;
      nm.getName(int(i), &len);
      total += len + 1;
    }
    writeCompressedUnsignedGeneric(unsigned(total), cwr);
    OwnedBuf gathered;
    char *at = nullptr;
    if (names_hash_out)
      at = gathered.p = static_cast<char *>(memalloc(size_t(total)));
    for (uint32_t i = 0; i < n; i++)
    {
      unsigned len = 0;
      const char *s = nm.getName(int(i), &len);
      cwr.write(s, int(len + 1));
      if (at)
      {
        memcpy(at, s, len + 1);
        at += len + 1;
      }
    }
    // Assigned last, so a write that throws leaves the 0 set at the start.
    if (names_hash_out)
      *names_hash_out = dblk::names_hash(gathered.p, size_t(total), n);
  }
  catch (const IGenSave::SaveException &)
  {
    return false;
  }
  return true;
}

bool dblk::write_names(IGenSave &cwr, const DBNameMap &nm, uint64_t *names_hash_out)
{
  return write_names_base(cwr, nm, names_hash_out);
}

// A section up to this size becomes one text page of the map; larger ones are placed in ordinary pages, so
// that the page addresses of names added later stay far from the top bits.
static constexpr uint32_t ONE_PAGE_NAMES_LIMIT = 1u << 20;
// Keeps the total within int for the read call, and total + 1 within 32 bits.
static constexpr uint32_t MAX_NAMES_BYTES = 0x10000000u;

// Finds the smallest s with 2^s >= n: 1000 and 1024 give 10, 1025 gives 11, 0 and 1 give 0.
static uint8_t shift_for(uint32_t n)
{
  uint8_t s = 0;
  while ((uint64_t(1) << s) < n)
    s++;
  return s;
}

bool dblk::read_names_base(IGenLoad &crd, DBNameMapBase &nm, uint64_t *names_hash_out)
{
  if (names_hash_out)
    *names_hash_out = 0;
  nm.clear();
  unsigned n = 0, total = 0;
  readCompressedUnsignedGeneric(n, crd);
  if (!n)
    return true;
  readCompressedUnsignedGeneric(total, crd);
  if (total < 1 || total > MAX_NAMES_BYTES)
    return false;
  // Every name takes at least its zero byte; a count beyond that, or bytes the stream does not hold, cannot
  // make a section.
  const int64_t left = stream_bytes_left(crd);
  if (n > total + 1u || (left >= 0 && int64_t(total) > left))
    return false;
  OwnedBuf buf;
  // The extra byte holds a closing zero, which keeps strlen inside the buffer when the last text
  // lacks its own.
  buf.p = static_cast<char *>(memalloc(size_t(total) + 1));
  crd.read(buf.p, int(total));
  buf.p[total] = 0;
  if (names_hash_out)
    *names_hash_out = dblk::names_hash(buf.p, total, n);

  const bool onePage = total + 1 <= ONE_PAGE_NAMES_LIMIT;
  if (onePage)
  {
    // The page must hold the section and the closing zero: a total of 1000 needs 1001 bytes, hence
    // shift 10. The map's limit is raised when too small and otherwise left alone.
    const uint8_t s = shift_for(total + 1);
    if (nm.strings.maxPageShift < s)
      nm.strings.maxPageShift = s;
  }
  nm.reserve(int(n));
  // The whole section becomes the map's (full) current page.
  if (onePage)
  {
    nm.strings.addPageUnsafe(total + 1, buf.release());
    nm.strings.currentPage.used = total + 1;
    nm.strings.currentPage.left = 0;
  }
  // After release() buf.p is null, so in the one-page case the texts must be reached through the
  // page.
  const char *base = onePage ? nm.strings.currentPage.data : buf.p;
  const char *text = base;
  const char *end = base + total + 1;
  for (uint32_t id = 0; id < n; id++)
  {
    if (text >= end)
    {
      // The count promised more texts than the bytes hold, so the half-built map is dropped.
      nm.clear();
      return false;
    }
    const size_t len = strlen(text);
    const uint32_t hash = DBNameMapBase::string_hash(text, len);
    // Looked up before the entry is added. A repeated text still takes an entry, so ids keep
    // matching places in the section, but its hash is not inserted and the index keeps the earlier
    // id.
    const int present = nm.getNameId(text, len, hash);
    if (onePage)
      nm.appendEntryUnsafe(uint32_t(text - base), uint32_t(len));
    else
      nm.addString(text, len);
    if (present >= 0)
      G_ASSERTF(present < 0, "duplicate string in namemap found <%s> <%s>!", text, nm.getName(present));
    else
    {
      // Another text of the same hash turns the map to its collision mode, as an insertion would.
      for (uint32_t k = 0, i = hash & nm.mask; k <= nm.mask && nm.slotHashes[i]; k++, i = (i + 1) & nm.mask)
        if (nm.slotHashes[i] == hash)
          nm.collisions = true;
      nm.insertHashUnsafe(hash, id);
    }
    text += len + 1;
  }
  nm.shrink_to_fit();
  return true;
}

bool dblk::read_names(IGenLoad &crd, DBNameMap &nm, uint64_t *names_hash_out)
{
  return read_names_base(crd, nm, names_hash_out);
}
