#include "zv_textShare.h"
#include "zv_valuePool.h"
#include "zv_valueTree.h"
#include <hash/tmv_wyhash.h>
#include <stdint.h>

namespace
{
constexpr unsigned SLOT_BITS = 11;
constexpr unsigned SLOTS = 1u << SLOT_BITS;

// The repeats of a shared text are counted in its slot while the read lasts, not on the payload: a count on the
// payload is an atomic operation (holders may live on any thread), one per repeat, and the tree cannot reach another
// thread before the read's end. The payload holds a bias of references meanwhile, so that a holder let go during
// the read (a duplicate key's value, the elements of a failed read) never takes it for the last one; the slot
// settles its count on the payload at the scope's end, when another text takes the slot over, or before it
// could overflow.
constexpr int BIAS = 1 << 29;
constexpr uint32_t PENDING_MAX = 1u << 28;

// Slots go in pairs, one cache line each: a text is looked for in both slots of its pair, and a text seen for the
// first time takes a slot whose text is not shared yet where it can, so that the texts a document repeats are
// not pushed out by the many it does not.
struct Slot
{
  const char *seen; // the text's first place in the document
  uint32_t tag; // the text's hash and length: only a text with the same tag is compared (the input there is cold)
  uint32_t generation; // the read that saw it; slots of other reads are empty
  uint32_t listed;     // the read in which the slot went on the list of slots holding storage
  uint32_t pending;    // repeats sharing the payload that its count does not have yet
  ZvParserVal shared; // a string once the text is seen again
};
static_assert(zv_read::SHARED_TEXT_MAX < 64, "the length takes the tag's low six bits");

// Settles the slot's count on its payload and lets go of the slot's own reference.
void release_slot(Slot &s)
{
  if (ZvValueTree::empty(s.shared))
    return;
  ZvValueTree::addRefs(s.shared, (int)s.pending - BIAS);
  s.pending = 0;
  s.shared.clear();
}

struct alignas(64) Table
{
  Slot slots[SLOTS] = {};
  zv::vector<uint16_t> holding; // slots whose storage the scope's end lets go of
  uint32_t generation = 0;
  bool active = false;
};

enum : unsigned char
{
  TABLE_UNUSED,
  TABLE_LIVE,
  TABLE_ENDED
};
// A plain pointer, so that reads made while the thread's objects are destroyed still work (unshared).
constinit thread_local Table *table = nullptr;
constinit thread_local unsigned char tableState = TABLE_UNUSED;

struct TableOwner
{
  ~TableOwner()
  {
    delete table;
    table = nullptr;
    tableState = TABLE_ENDED;
  }
};

Table *thread_table()
{
  if (tableState == TABLE_UNUSED)
  {
    static thread_local TableOwner owner;
    (void)owner;
    table = new Table;
    tableState = TABLE_LIVE;
  }
  return table;
}

// Hash of a text of at most SHARED_TEXT_MAX bytes: its first, middle and last bytes and its length, mixed.
inline uint64_t hash_of(const char *p, size_t n)
{
  using tmv_wyhash::r4;
  using tmv_wyhash::r8;
  const uint8_t *u = reinterpret_cast<const uint8_t *>(p);
  uint64_t a = 0, b = 0, c = 0;
  if (n >= 8)
  {
    a = r8(u);
    b = r8(u + n - 8);
    c = n > 16 ? r8(u + n / 2 - 4) : 0;
  }
  else if (n >= 4)
  {
    a = r4(u);
    b = r4(u + n - 4);
  }
  else if (n)
    a = tmv_wyhash::r3(u, n);
  const uint64_t h = (a * 0x9E3779B97F4A7C15ull) ^ ((b + n) * 0xC2B2AE3D27D4EB4Full) ^ (c * 0x165667B19E3779F9ull);
  return (h ^ (h >> 29)) * 0x9E3779B97F4A7C15ull;
}

// Equality of two texts of n bytes, n at most SHARED_TEXT_MAX, by overlapping word loads (no call of memcmp).
inline bool same_text(const char *p, const char *q, size_t n)
{
  using tmv_wyhash::r4;
  using tmv_wyhash::r8;
  const uint8_t *a = reinterpret_cast<const uint8_t *>(p), *b = reinterpret_cast<const uint8_t *>(q);
  if (n >= 16)
    return ((r8(a) ^ r8(b)) | (r8(a + 8) ^ r8(b + 8)) | (r8(a + n - 16) ^ r8(b + n - 16)) | (r8(a + n - 8) ^ r8(b + n - 8))) == 0;
  if (n >= 8)
    return ((r8(a) ^ r8(b)) | (r8(a + n - 8) ^ r8(b + n - 8))) == 0;
  if (n >= 4)
    return ((r4(a) ^ r4(b)) | (r4(a + n - 4) ^ r4(b + n - 4))) == 0;
  return !n || tmv_wyhash::r3(a, n) == tmv_wyhash::r3(b, n);
}
} // namespace

zv_read::TextShareScope::TextShareScope()
{
  Table *t = tableState == TABLE_ENDED ? nullptr : thread_table();
  if (!t || t->active)
    return;
  outermost = true;
  t->active = true;
  if (++t->generation == 0)
  {
    // The count wrapped: slots of a read long past would look current.
    for (Slot &s : t->slots)
      s.generation = s.listed = 0;
    t->generation = 1;
  }
}

zv_read::TextShareScope::~TextShareScope()
{
  if (!outermost)
    return;
  Table *t = table;
  for (uint16_t k : t->holding)
    release_slot(t->slots[k]);
  t->holding.clear();
  t->active = false;
}

namespace
{
// The rare steps of share_text, out of line so that its usual paths (a text seen for the first time, a counted
// repeat) make no call and keep their values in the registers a call would have to save.

// The first repeat of the text in found: the slot's shared payload is made, then out shares it as share_text does.
__attribute__((noinline)) bool share_first_repeat(Table *t, Slot &s, const char *data, size_t length, ZvParserVal &out);

// out holds a value already: it takes the shared string as out.assign does, counted on the payload at once.
__attribute__((noinline)) bool share_into_held(Slot &s, ZvParserVal &out)
{
  out.assign(s.shared);
  return true;
}

// The slot's count would overflow: settled on the payload first.
__attribute__((noinline)) bool share_settling(Slot &s, ZvParserVal &out)
{
  ZvValueTree::addRefs(s.shared, (int)s.pending);
  s.pending = 1;
  ZvValueTree::shareUncounted(out, s.shared);
  return true;
}

// A repeat in the slot whose text is shared: out shares it, the count kept in the slot.
inline bool share_repeat(Slot &s, ZvParserVal &out)
{
  if (!ZvValueTree::empty(out))
    return share_into_held(s, out);
  if (s.pending == PENDING_MAX)
    return share_settling(s, out);
  ++s.pending;
  ZvValueTree::shareUncounted(out, s.shared);
  return true;
}

bool share_first_repeat(Table *t, Slot &s, const char *data, size_t length, ZvParserVal &out)
{
  // A repeat: the first one kept its own storage, this one and the later ones share.
  ZvValueTree::adopt(s.shared, ZvValueTree::Text::make(data, length));
  ZvValueTree::addRefs(s.shared, BIAS);
  if (s.listed != t->generation)
  {
    s.listed = t->generation;
    t->holding.push_back((uint16_t)(&s - t->slots));
  }
  return share_repeat(s, out);
}

// A text seen the first time takes the slot over; false, as share_text answers then.
inline bool take_slot(Slot &s, const char *data, uint32_t tag, uint32_t generation)
{
  s.seen = data;
  s.tag = tag;
  s.generation = generation;
  return false;
}

// The same where the slot still holds a shared payload: it lets go of that first.
__attribute__((noinline)) bool take_shared_slot(Slot &s, const char *data, uint32_t tag, uint32_t generation)
{
  release_slot(s);
  return take_slot(s, data, tag, generation);
}
} // namespace

bool zv_read::share_text(const char *data, size_t length, ZvParserVal &out)
{
  Table *t = table;
  if (!t || !t->active || length > SHARED_TEXT_MAX)
    return false;
  const uint64_t h = hash_of(data, length);
  const unsigned k = (unsigned)(h >> (64 - SLOT_BITS));
  const uint32_t tag = ((uint32_t)h & ~63u) | (uint32_t)length;
  // Once the text is shared it is compared with the shared payload's bytes, which the repeat shares anyway,
  // rather than with its first place in the input (long out of the cache).
  const auto holds = [&](const Slot &s) {
    return s.tag == tag && s.generation == t->generation &&
           same_text(ZvValueTree::empty(s.shared) ? s.seen : ZvValueTree::textOf(s.shared)->data(), data, length);
  };
  Slot *found = &t->slots[k];
  if (holds(*found) || holds(*(found = &t->slots[k ^ 1])))
  {
    if (ZvValueTree::empty(found->shared))
      return share_first_repeat(t, *found, data, length, out);
    return share_repeat(*found, out);
  }
  // The text takes a slot over: its own unless that one's text is shared and the other's is not.
  Slot &own = t->slots[k], &other = t->slots[k ^ 1];
  const auto sharing = [&](const Slot &s) { return s.generation == t->generation && !ZvValueTree::empty(s.shared); };
  Slot &s = sharing(own) && !sharing(other) ? other : own;
  if (!ZvValueTree::empty(s.shared))
    return take_shared_slot(s, data, tag, t->generation);
  return take_slot(s, data, tag, t->generation);
}
