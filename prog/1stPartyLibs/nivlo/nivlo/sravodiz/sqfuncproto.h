// The compiled form of one script function: one block holding the fixed part and every array after it.
#pragma once
#include "sqinstruction.h"
#include "sqstring.h"
#include <string.h>

struct SQOuterVar
{
  SQUnsignedInteger32 _type = 0; // 0: a stack slot of the creating frame, 1: an outer of the creating closure
  uint8_t _flags = 1;            // the compiler's, passed through
  SQObjectPtr _name;
  SQObjectPtr _src; // integer: the slot or the outer index
};

struct SQLocalVarInfo
{
  SQObjectPtr _name;
  SQUnsignedInteger32 _start_op = 0; // first and last instruction where the variable is live
  SQUnsignedInteger32 _end_op = 0;
  SQUnsignedInteger32 _pos = 0; // slot relative to the frame's base
  uint8_t _flags = 1;           // the compiler's, passed through
};

// The entries of a line table of one form (see SQLineInfosHeader), read without asking the header which
// form they have.
struct SQCompressedLineEntries
{
  const uint8_t *e;
  SQInteger op(SQInteger i) const { return e[size_t(i) * 2]; }
  SQUnsignedInteger32 lineWord(SQInteger i) const
  {
    const uint8_t b = e[size_t(i) * 2 + 1];
    return (SQUnsignedInteger32(b & 0x80) << 24) | (b & 0x7F);
  }
};
struct SQWideLineEntries
{
  const uint8_t *e;
  SQInteger op(SQInteger i) const
  {
    SQInt32 v;
    memcpy(&v, e + size_t(i) * 8, 4);
    return v;
  }
  SQUnsignedInteger32 lineWord(SQInteger i) const
  {
    SQUnsignedInteger32 w;
    memcpy(&w, e + size_t(i) * 8 + 4, 4);
    return w;
  }
};

// The line table: a 32-bit header (bit 31 compressed, bits 0-30 the smallest line) and its entries, 2 bytes
// each when compressed (instruction index; step bit and line offset), 8 bytes each otherwise.
struct SQLineInfosHeader
{
  SQUnsignedInteger32 _header;

  bool isCompressed() const { return (_header & 0x80000000u) != 0; }
  int baseLine() const { return int(_header & 0x7FFFFFFFu); }
  static size_t entrySize(bool compressed) { return compressed ? 2 : 8; }
  // Header and entries, padded to a multiple of 8 bytes.
  static size_t blockSize(SQInteger count, bool compressed) { return (4 + size_t(count) * entrySize(compressed) + 7) & ~size_t(7); }

  uint8_t *entry(SQInteger i) { return reinterpret_cast<uint8_t *>(this + 1) + size_t(i) * entrySize(isCompressed()); }
  const uint8_t *entry(SQInteger i) const { return reinterpret_cast<const uint8_t *>(this + 1) + size_t(i) * entrySize(isCompressed()); }
  SQInt32 entryOp(SQInteger i) const
  {
    return SQInt32(isCompressed() ? SQCompressedLineEntries{entry(0)}.op(i) : SQWideLineEntries{entry(0)}.op(i));
  }
  SQUnsignedInteger32 entryLineWord(SQInteger i) const
  {
    return isCompressed() ? SQCompressedLineEntries{entry(0)}.lineWord(i) : SQWideLineEntries{entry(0)}.lineWord(i);
  }
  int entryLine(SQInteger i) const { return baseLine() + int(entryLineWord(i) & 0x7FFFFFFFu); }
  bool entryStep(SQInteger i) const { return (entryLineWord(i) & 0x80000000u) != 0; }
  // Writes entry i; the offset must fit the block's form (7 bits compressed, 31 bits wide).
  void setEntry(SQInteger i, SQInt32 op, int line, bool step)
  {
    uint8_t *e = entry(i);
    const SQUnsignedInteger32 diff = SQUnsignedInteger32(line - baseLine());
    if (isCompressed())
    {
      e[0] = uint8_t(op);
      e[1] = uint8_t((diff & 0x7F) | (step ? 0x80 : 0));
      return;
    }
    const SQUnsignedInteger32 w = (diff & 0x7FFFFFFFu) | (step ? 0x80000000u : 0);
    memcpy(e, &op, 4);
    memcpy(e + 4, &w, 4);
  }
};

// In a table of count >= 1 entries in instruction order: the entry covering op, the last one starting at
// or before it (the last entry when none does). The search goes forward from guess (any value) over a few
// entries first, as execution mostly moves on to the next ones, then halves what is left.
template <typename Entries>
inline SQInteger sq_sorted_line_entry(Entries entries, SQInteger count, SQInteger op, SQInteger guess)
{
  SQInteger lo = 0;
  if (SQUnsignedInteger(guess) < SQUnsignedInteger(count) && entries.op(guess) <= op)
  {
    const SQInteger stop = guess + 3 < count ? guess + 3 : count - 1;
    SQInteger i = guess;
    while (i < stop && entries.op(i + 1) <= op)
      i++;
    if (i < stop || i == count - 1 || entries.op(i + 1) > op)
      return i;
    lo = i + 2;
  }
  SQInteger hi = count;
  while (lo < hi)
  {
    const SQInteger mid = (lo + hi) / 2;
    if (entries.op(mid) <= op)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo > 0 ? lo - 1 : count - 1;
}

struct SQFunctionProto : public SQCollectable
{
  SQAllocContextT *_alloc_ctx;
  SQObjectPtr _sourcename;
  SQObjectPtr _name;
  SQUnsignedInteger32 lang_features;
  SQInt32 _result_type_mask = -1;
  uint8_t _hoisted = 0;
  uint8_t _bgenerator = 0;
  uint8_t _purefunction = 0;
  uint8_t _nodiscard = 0;
  uint8_t _async = 0;
  // Set by the compiler when the line table's entries are in instruction order (and few enough that the
  // general search never runs out of halvings): a lookup then has one answer whatever the hint, found by
  // the ordered search. Prototypes made otherwise keep the general lookup.
  uint8_t _sortedlines = 0;
  // Set by notePlainCalls (in the block's spare bytes): no variadic parameters, not a generator, no type to
  // check past `this`. A call that passes every parameter then needs nothing but its frame.
  uint8_t _plaincalls = 0;
  SQInt32 _stacksize = 0;
  SQInt32 _varparams = 0;
  SQInt32 _nlineinfos;
  SQLineInfosHeader *_lineinfos;
  SQObjectPtr *_staticmemos;
  SQInt32 _nstaticmemos;
  SQInt32 _nlocalvarinfos;
  SQLocalVarInfo *_localvarinfos;
  SQObjectPtr *_literals;
  SQInt32 _nliterals;
  SQInt32 _nfunctions;
  SQObjectPtr *_functions;
  SQObjectPtr *_parameters;
  SQInt32 _nparameters;
  SQInt32 _noutervalues;
  SQOuterVar *_outervalues;
  SQInt32 *_param_type_masks;
  SQInt32 *_defaultparams;
  SQInt32 _ndefaultparams;
  SQInt32 _ninstructions;
  SQInstruction *_instructions;

  static SQFunctionProto *Create(SQSharedState *ss, SQUnsignedInteger32 lang_features, SQInteger ninstructions,
    SQInteger nliterals, SQInteger nparameters, SQInteger nfunctions, SQInteger noutervalues, SQInteger nlineinfos,
    bool compressedLineInfos, SQInteger nlocalvarinfos, SQInteger ndefaultparams, SQInteger nstaticmemos);
  // The size of the block of a prototype with these counts.
  static size_t AllocSize(SQInteger ninstructions, SQInteger nliterals, SQInteger nparameters, SQInteger nfunctions,
    SQInteger noutervalues, SQInteger nlineinfos, bool compressedLineInfos, SQInteger nlocalvarinfos,
    SQInteger ndefaultparams, SQInteger nstaticmemos);
  size_t AllocSize() const;
  void Release() override;
  // Sets _plaincalls from the parameters, their masks and the generator flag, once they are all in place.
  void notePlainCalls();

  // The line of instruction op in a line table of `count` entries; `hint` (optional) is the entry found last
  // time and is updated; `stepPoint` (optional) receives the entry's step bit. 0 for a table without entries.
  static int GetLine(const SQLineInfosHeader *block, SQInteger count, SQInteger op, int *hint, bool *stepPoint);
  // The same answer for a table in instruction order with at least one entry: the last entry starting at
  // or before op (the last entry when none does), searched from the hint (see sq_sorted_line_entry).
  static int GetSortedLine(const SQLineInfosHeader *block, SQInteger count, SQInteger op, int *hint, bool *stepPoint);
  // Whether entries (in instruction order or not) may take GetSortedLine.
  static bool IsSortedTable(const SQLineInfosHeader *block, SQInteger count);
  int GetLine(const SQInstruction *curr, int *hint = nullptr, bool *stepPoint = nullptr) const
  {
    const SQInteger op = SQInteger(curr - _instructions);
    return _sortedlines ? GetSortedLine(_lineinfos, _nlineinfos, op, hint, stepPoint)
                        : GetLine(_lineinfos, _nlineinfos, op, hint, stepPoint);
  }
  // The record of the seq-th local variable (from 0) live at instruction op, or null.
  const SQLocalVarInfo *FindLocal(SQUnsignedInteger seq, SQUnsignedInteger op) const;
  // The name of that variable; pushes its value (slot stackbase + _pos of the VM stack). Null, pushing
  // nothing, when there is no such variable.
  template <typename VM>
  const char *GetLocal(VM *v, SQUnsignedInteger stackbase, SQUnsignedInteger seq, SQUnsignedInteger op) const
  {
    const SQLocalVarInfo *lv = FindLocal(seq, op);
    if (!lv)
      return nullptr;
    v->Push(v->_stack[stackbase + lv->_pos]);
    return _stringval(lv->_name);
  }

  SQObjectType GetType() override { return OT_FUNCPROTO; }
  void Mark(SQCollectable **chain) override;
  void Finalize() override;

private:
  SQFunctionProto(SQSharedState *ss, SQUnsignedInteger32 features);
  ~SQFunctionProto() override = default;
};
