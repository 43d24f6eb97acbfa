// Read flags: the dblk wrappers around the loads, and the flag bits a tree keeps.
#include "blk_loadForms.h"
#include "blk_shared.h"
#include <ioSys/tmv_dataBlockUtils.h>
#include <string.h>

using namespace dblk;

// Reports the two flags that a tree stores. ALLOW_SIMPLE_STRING and RESTORE_FLAGS act on a single
// load and leave no bit behind.
ReadFlags dblk::get_flags(const DataBlock &blk)
{
  const uint32_t f = blk.shared ? blk.shared->flags : 0;
  ReadFlags r;
  if (f & TREE_ROBUST_LOAD)
    r |= ReadFlag::ROBUST;
  if (f & TREE_BINARY_ONLY)
    r |= ReadFlag::BINARY_ONLY;
  return r;
}

static void change_flags(DataBlock &blk, ReadFlags flags, bool on)
{
  // Robust mode is two bits that change together here, while get_flags and the loaders look at the
  // load bit.
  if (flags.test(ReadFlag::ROBUST))
    set_tree_flag(blk, TREE_ROBUST_LOAD | TREE_ROBUST_ACCESS, on);
  if (flags.test(ReadFlag::BINARY_ONLY))
    set_tree_flag(blk, TREE_BINARY_ONLY, on);
}

void dblk::set_flag(DataBlock &blk, ReadFlags flags) { change_flags(blk, flags, true); }
void dblk::clr_flag(DataBlock &blk, ReadFlags flags) { change_flags(blk, flags, false); }

// Sets the flags, runs the load and undoes what was asked for. Without RESTORE_FLAGS the robust
// and binary-only bits stay on the tree, so later plain loads see them too.
template <typename F>
static bool load_with_flags(DataBlock &blk, ReadFlags flags, F &&do_load)
{
  const uint32_t before = blk.shared ? blk.shared->flags : 0;
  // This switch is a static of DataBlock, not part of the tree, so its old value is kept and put
  // back whether or not the load succeeds. Until then it applies to other parses as well.
  const bool allowSimple = DataBlock::allowSimpleString;
  set_flag(blk, flags);
  if (flags.test(ReadFlag::ALLOW_SIMPLE_STRING))
    DataBlock::allowSimpleString = true;
  const bool ok = do_load();
  // The load may have replaced the tree's storage: the bits are put back on what it has now.
  if (flags.test(ReadFlag::RESTORE_FLAGS))
  {
    set_tree_flag(blk, TREE_ROBUST_LOAD | TREE_ROBUST_ACCESS, before & TREE_ROBUST_LOAD);
    set_tree_flag(blk, TREE_BINARY_ONLY, before & TREE_BINARY_ONLY);
  }
  if (flags.test(ReadFlag::ALLOW_SIMPLE_STRING))
    DataBlock::allowSimpleString = allowSimple;
  return ok;
}

bool dblk::load(DataBlock &blk, const char *fname, ReadFlags flags, DataBlock::IFileNotify *fnotify)
{
  return load_with_flags(blk, flags, [&] { return blk.load(fname, fnotify); });
}

bool dblk::load_text(DataBlock &blk, tmv::Span<const char> text, ReadFlags flags, const char *fname,
  DataBlock::IFileNotify *fnotify)
{
  return load_with_flags(blk, flags, [&] { return blk.loadText(text.data(), int(text.size()), fname, fnotify); });
}

bool dblk::load_from_stream(DataBlock &blk, IGenLoad &crd, ReadFlags flags, const char *fname,
  DataBlock::IFileNotify *fnotify, unsigned hint_size)
{
  return load_with_flags(blk, flags, [&] { return blk.loadFromStream(crd, fname, fnotify, hint_size); });
}
