/*
 * Lays out a function prototype and its arrays in a single memory block, and answers questions
 * about its instructions: the source line of one and the locals live at it. Create sizes the block
 * with AllocSize and carves it up; Release recomputes that size from the stored counts, so neither
 * the counts nor the form of the line table may change in between. Line lookups go through a
 * caller-held hint that they update, with a separate path for tables that IsSortedTable accepts.
 */
#include "sqfuncproto.h"
#include "sqstate.h"
#include <debug/tmv_fatal.h>
#include <limits.h>

namespace
{
// Rounds up to a multiple of 8: 13 gives 20 & ~7 = 16, while 16 stays 16.
size_t round8(size_t n) { return (n + 7) & ~size_t(7); }
} // namespace

SQFunctionProto::SQFunctionProto(SQSharedState *ss, SQUnsignedInteger32 features) :
  SQCollectable(ss), _alloc_ctx(ss->_alloc_ctx), lang_features(features)
{}

size_t SQFunctionProto::AllocSize(SQInteger ninstructions, SQInteger nliterals, SQInteger nparameters,
  SQInteger nfunctions, SQInteger noutervalues, SQInteger nlineinfos, bool compressedLineInfos,
  SQInteger nlocalvarinfos, SQInteger ndefaultparams, SQInteger nstaticmemos)
{
  // This sum must match, array by array, what Create carves out. Parameters count twice, once as
  // objects and once as type masks.
  return round8(sizeof(SQFunctionProto)) + size_t(ninstructions) * sizeof(SQInstruction) +
         size_t(nliterals + nparameters + nfunctions + nstaticmemos) * sizeof(SQObjectPtr) +
         size_t(noutervalues) * sizeof(SQOuterVar) + SQLineInfosHeader::blockSize(nlineinfos, compressedLineInfos) +
         size_t(nlocalvarinfos) * sizeof(SQLocalVarInfo) + size_t(ndefaultparams) * sizeof(SQInt32) +
         size_t(nparameters) * sizeof(SQInt32);
}

size_t SQFunctionProto::AllocSize() const
{
  return AllocSize(_ninstructions, _nliterals, _nparameters, _nfunctions, _noutervalues, _nlineinfos,
    _lineinfos->isCompressed(), _nlocalvarinfos, _ndefaultparams, _nstaticmemos);
}

// Needs the type masks filled in first, as Create only reserves room for them. Parameter 0 is not
// checked: masks {5, -1, -1} still count as plain, {-1, 5} do not.
void SQFunctionProto::notePlainCalls()
{
  bool plain = !_varparams && !_bgenerator;
  for (SQInteger i = 1; plain && i < _nparameters; i++)
    plain = _param_type_masks[i] == -1;
  _plaincalls = plain ? 1 : 0;
}

// Takes the cursor by reference and moves it past the array, so the order of calls in Create is
// the memory layout. With n = 0 the result is the current position, not null.
template <typename T>
static T *init_array(char *&ptr, SQInteger n)
{
  T *a = reinterpret_cast<T *>(ptr);
  for (SQInteger i = 0; i < n; i++)
    new (&a[i]) T();
  ptr += size_t(n) * sizeof(T);
  return a;
}

// Runs destructors only; the memory belongs to the prototype's block and goes with it.
template <typename T>
static void drop_array(T *a, SQInteger n)
{
  for (SQInteger i = 0; i < n; i++)
    a[i].~T();
}

SQFunctionProto *SQFunctionProto::Create(SQSharedState *ss, SQUnsignedInteger32 features, SQInteger ninstructions,
  SQInteger nliterals, SQInteger nparameters, SQInteger nfunctions, SQInteger noutervalues, SQInteger nlineinfos,
  bool compressedLineInfos, SQInteger nlocalvarinfos, SQInteger ndefaultparams, SQInteger nstaticmemos)
{
  const size_t fnSize = AllocSize(ninstructions, nliterals, nparameters, nfunctions, noutervalues, nlineinfos,
    compressedLineInfos, nlocalvarinfos, ndefaultparams, nstaticmemos);
  char *block = static_cast<char *>(sq_vm_malloc(ss->_alloc_ctx, fnSize));
  SQFunctionProto *f = new (block) SQFunctionProto(ss, features);
  char *ptr = block + round8(sizeof(SQFunctionProto));

  f->_ninstructions = SQInt32(ninstructions);
  // No constructor runs for the instructions; they hold no meaningful values until written.
  f->_instructions = reinterpret_cast<SQInstruction *>(ptr);
  ptr += size_t(ninstructions) * sizeof(SQInstruction);

  G_ASSERT_TEXT(size_t(ptr) % alignof(SQObjectPtr) == 0, "size_t(ptr) % alignof(SQObjectPtr) == 0");
  f->_nliterals = SQInt32(nliterals);
  f->_literals = init_array<SQObjectPtr>(ptr, nliterals);
  f->_nparameters = SQInt32(nparameters);
  f->_parameters = init_array<SQObjectPtr>(ptr, nparameters);
  f->_nfunctions = SQInt32(nfunctions);
  f->_functions = init_array<SQObjectPtr>(ptr, nfunctions);
  f->_nstaticmemos = SQInt32(nstaticmemos);
  f->_staticmemos = init_array<SQObjectPtr>(ptr, nstaticmemos);

  G_ASSERT_TEXT(size_t(ptr) % alignof(SQOuterVar) == 0, "size_t(ptr) % alignof(SQOuterVar) == 0");
  f->_noutervalues = SQInt32(noutervalues);
  f->_outervalues = init_array<SQOuterVar>(ptr, noutervalues);

  G_ASSERT_TEXT(size_t(ptr) % alignof(SQLineInfosHeader) == 0, "size_t(ptr) % alignof(SQLineInfosHeader) == 0");
  f->_nlineinfos = SQInt32(nlineinfos);
  // The form bit has to be set here, since AllocSize() asks the header for it when the block is
  // released.
  f->_lineinfos = reinterpret_cast<SQLineInfosHeader *>(ptr);
  // Only the form is set here: the compiler writes the base line and the entries.
  f->_lineinfos->_header = compressedLineInfos ? 0x80000000u : 0u;
  ptr += SQLineInfosHeader::blockSize(nlineinfos, compressedLineInfos);

  G_ASSERT_TEXT(size_t(ptr) % alignof(SQLocalVarInfo) == 0, "size_t(ptr) % alignof(SQLocalVarInfo) == 0");
  f->_nlocalvarinfos = SQInt32(nlocalvarinfos);
  f->_localvarinfos = init_array<SQLocalVarInfo>(ptr, nlocalvarinfos);

  G_ASSERT_TEXT(size_t(ptr) % alignof(SQInt32) == 0, "size_t(ptr) % alignof(SQInt32) == 0");
  f->_ndefaultparams = SQInt32(ndefaultparams);
  f->_defaultparams = reinterpret_cast<SQInt32 *>(ptr);
  ptr += size_t(ndefaultparams) * sizeof(SQInt32);
  f->_param_type_masks = reinterpret_cast<SQInt32 *>(ptr);
  ptr += size_t(nparameters) * sizeof(SQInt32);
  G_ASSERT_TEXT(size_t(ptr - block) == fnSize, "ptr - (char *)f == fnSize");
  return f;
}

void SQFunctionProto::Release()
{
  // Size and allocator are read from the object itself, so both are fetched before its destructor
  // runs.
  const size_t size = AllocSize();
  SQAllocContextT *ctx = _alloc_ctx;
  drop_array(_literals, _nliterals);
  drop_array(_parameters, _nparameters);
  drop_array(_functions, _nfunctions);
  drop_array(_staticmemos, _nstaticmemos);
  drop_array(_outervalues, _noutervalues);
  drop_array(_localvarinfos, _nlocalvarinfos);
  this->~SQFunctionProto();
  sq_vm_free(ctx, this, size);
}

// Static memos are not walked here; SaveStaticMemo adds the refcounted ones to the shared state's
// reference table.
void SQFunctionProto::Mark(SQCollectable **chain)
{
  if (!StartMark())
    return;
  for (SQInt32 i = 0; i < _nliterals; i++)
    SQSharedState::MarkObject(_literals[i], chain);
  for (SQInt32 i = 0; i < _nfunctions; i++)
    SQSharedState::MarkObject(_functions[i], chain);
  EndMark(chain);
}

// Drops the references but keeps the counts, so Release can still destroy the nulled entries and
// compute the right size.
void SQFunctionProto::Finalize()
{
  for (SQInt32 i = 0; i < _nliterals; i++)
    _literals[i].Null();
  for (SQInt32 i = 0; i < _nstaticmemos; i++)
    _staticmemos[i].Null();
}

namespace
{
// Tries the hint, then a binary search, then a linear scan. Needs count of at least 1.
template <typename Entries>
int line_of(const SQLineInfosHeader *block, Entries entries, SQInteger count, SQInteger op, int *hint, bool *stepPoint)
{
  const SQInteger n = count - 1;
  // Where entry i starts; past the last entry an unbounded index.
  auto start = [&](SQInteger i) -> SQInteger { return i >= count ? SQInteger(INT64_MAX) : entries.op(i); };
  // Of several entries with the same start only the last can match: with starts 0, 4, 4, 9 and op
  // 5, entry 1 ends where it begins and entry 2 covers.
  auto covers = [&](SQInteger i) { return start(i) <= op && start(i + 1) > op; };

  SQInteger answer = -1;
  // The unsigned casts turn a hint of -1 into 4294967295, so one comparison rejects negative and
  // too large values. A hint below n also keeps c + 1 a valid entry.
  if (hint && SQUnsignedInteger(SQUnsignedInteger32(*hint)) < SQUnsignedInteger(n))
  {
    const SQInteger c = *hint;
    if (covers(c))
      answer = c;
    else if (covers(c + 1))
    {
      // Stepping forward through the code often lands in the next entry, which this finds without
      // a search.
      answer = c + 1;
      *hint = int(answer);
    }
    else if (op == 0 && n > 0)
    {
      // The function's first instruction: the entry that starts at 0 and whose successor does not.
      for (SQInteger i = 0; i <= n; i++)
        if (start(i) <= 0 && start(i + 1) > 0)
        {
          answer = i;
          *hint = int(i);
          break;
        }
    }
  }
  if (answer < 0)
  {
    SQInteger lo = 0, hi = n;
    // Nineteen halvings are enough for fewer than 2^19 sorted entries. For starts 0, 4, 4, 9 and
    // op 5, mid 1 moves lo to 2, and mid 2 matches.
    for (int iter = 0; iter < 19 && answer < 0; iter++)
    {
      if (hi < lo)
        break;
      const SQInteger mid = (lo + hi) / 2;
      if (op < start(mid))
        hi = mid - 1;
      else if (start(mid + 1) > op)
        answer = mid;
      else
        lo = mid + 1;
    }
    // The range ran empty without a match, as for an op before the first start; the last entry is
    // used.
    if (answer < 0 && hi < lo)
      answer = n;
    if (answer < 0)
    {
      // Reached when the iterations run out with the range still open. The scan below then
      // decides, with the last entry as its default.
      G_ASSERT_TEXT(false, "get_line_offset_impl");
      answer = n;
      for (SQInteger i = 0; i < n; i++)
        if (covers(i))
        {
          answer = i;
          break;
        }
    }
    if (hint)
      *hint = int(answer);
  }
  const SQUnsignedInteger32 w = entries.lineWord(answer);
  if (stepPoint)
    *stepPoint = (w & 0x80000000u) != 0;
  return block->baseLine() + int(w & 0x7FFFFFFFu);
}

template <typename Entries>
int sorted_line_of(const SQLineInfosHeader *block, Entries entries, SQInteger count, SQInteger op, int *hint,
  bool *stepPoint)
{
  // A missing hint is passed as -1.
  const SQInteger answer = sq_sorted_line_entry(entries, count, op, hint ? *hint : -1);
  if (hint)
    *hint = int(answer);
  const SQUnsignedInteger32 w = entries.lineWord(answer);
  if (stepPoint)
    *stepPoint = (w & 0x80000000u) != 0;
  return block->baseLine() + int(w & 0x7FFFFFFFu);
}

// Equal neighbours are allowed; only a decrease fails.
template <typename Entries>
bool in_order(Entries entries, SQInteger count)
{
  for (SQInteger i = 1; i < count; i++)
    if (entries.op(i) < entries.op(i - 1))
      return false;
  return true;
}
} // namespace

// Has no check for an empty table, unlike GetLine, so call it only for tables that IsSortedTable
// accepted.
int SQFunctionProto::GetSortedLine(const SQLineInfosHeader *block, SQInteger count, SQInteger op, int *hint,
  bool *stepPoint)
{
  const uint8_t *e = block->entry(0);
  return block->isCompressed() ? sorted_line_of(block, SQCompressedLineEntries{e}, count, op, hint, stepPoint)
                               : sorted_line_of(block, SQWideLineEntries{e}, count, op, hint, stepPoint);
}

// Reads the entries one by one until a decrease, so its cost grows with the table.
bool SQFunctionProto::IsSortedTable(const SQLineInfosHeader *block, SQInteger count)
{
  // Past 2^19 entries the general search may stop short and report it: such tables keep it.
  if (count <= 0 || count >= (SQInteger(1) << 19))
    return false;
  const uint8_t *e = block->entry(0);
  return block->isCompressed() ? in_order(SQCompressedLineEntries{e}, count) : in_order(SQWideLineEntries{e}, count);
}

int SQFunctionProto::GetLine(const SQLineInfosHeader *block, SQInteger count, SQInteger op, int *hint, bool *stepPoint)
{
  // Returns before any entry is read and leaves the hint as it was.
  if (count <= 0)
  {
    // A function without line entries has line 0.
    if (stepPoint)
      *stepPoint = false;
    return 0;
  }
  const uint8_t *e = block->entry(0);
  return block->isCompressed() ? line_of(block, SQCompressedLineEntries{e}, count, op, hint, stepPoint)
                               : line_of(block, SQWideLineEntries{e}, count, op, hint, stepPoint);
}

// Finds the local number seq, counted from 0 in table order, among those live at op; both ends of
// a live range are included. The result points into the prototype's block and is valid only as
// long as that is.
const SQLocalVarInfo *SQFunctionProto::FindLocal(SQUnsignedInteger seq, SQUnsignedInteger op) const
{
  // Just an early exit: seq equal to the count gets through, but the loop then ends without a
  // result.
  if (_nlocalvarinfos == 0 || seq > SQUnsignedInteger(_nlocalvarinfos))
    return nullptr;
  for (SQInt32 i = 0; i < _nlocalvarinfos; i++)
  {
    const SQLocalVarInfo &lv = _localvarinfos[i];
    if (lv._start_op <= op && op <= lv._end_op)
    {
      if (seq == 0)
        return &lv;
      // With locals live, dead, live and seq 1, the first lowers seq to 0, the second is skipped
      // and the third is returned.
      seq--;
    }
  }
  return nullptr;
}
