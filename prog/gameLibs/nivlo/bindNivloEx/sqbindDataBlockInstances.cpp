// Bookkeeping of the DataBlock instances of one VM: which instances borrow their block, the owning instance
// each of them pins, which are read-only, and the cut-off of instances whose blocks go away.
#include "sqbindDataBlockInstances.h"
#include <bindNivloEx/sqbindDataBlock.h>
#include <math/tmv_color.h>
#include <unordered_map>

namespace bindnivlo
{
namespace blkbind
{
const char *const REMOVED_BLOCK = "DataBlock instance refers to a removed block";
const char *const READ_ONLY = "DataBlock is read-only";

namespace
{
using ClassT = Sqbind::ClassType<DataBlock>;

struct Borrow
{
  HSQOBJECT root; // the pinned instance owning the tree; null for a tree the native side owns
  bool readOnly;
};

// The borrowed instances of one VM by block, kept in the VM's registry and freed with the binding records.
struct VmBorrows
{
  std::unordered_map<const DataBlock *, Borrow> byBlock;
};

const char borrows_key = 0;

VmBorrows *find_borrows(HSRAVODIZVM vm)
{
  return static_cast<VmBorrows *>(Sqbind::detail::registry_get(vm, &borrows_key));
}

VmBorrows &borrows(HSRAVODIZVM vm)
{
  if (VmBorrows *b = find_borrows(vm))
    return *b;
  VmBorrows *b = new VmBorrows();
  Sqbind::detail::registry_set(vm, &borrows_key, b);
  // Freed while the VM closes: the pins go with the VM's reference table, so they are not released here.
  Sqbind::SqbindCleanup::getOrCreate(vm)->push_back({b, [](void *p) { delete static_cast<VmBorrows *>(p); }});
  return *b;
}

// Drops the record of blk and its pin.
void forget_borrow(HSRAVODIZVM vm, const void *blk)
{
  VmBorrows *b = find_borrows(vm);
  if (!b)
    return;
  auto it = b->byBlock.find(static_cast<const DataBlock *>(blk));
  if (it == b->byBlock.end())
    return;
  HSQOBJECT root = it->second.root;
  b->byBlock.erase(it);
  // Unpinning may release the owning instance and with it the whole tree: the record is gone first.
  Sqbind::detail::unpin_value(vm, root);
}

SQInteger release_borrowed(HSRAVODIZVM vm, SQUserPointer p, SQInteger size)
{
  forget_borrow(vm, p);
  return ClassT::ReleaseBorrowed(vm, p, size);
}

void push_borrowed(HSRAVODIZVM vm, DataBlock *blk, const HSQOBJECT &root, bool readOnly)
{
  const Sqbind::ClassData<DataBlock> *cd = ClassT::getClassData(vm);
  const bool existing = cd && cd->instances && cd->instances->count(blk);
  const SQInteger top = sq_gettop(vm);
  ClassT::PushNativeInstance(vm, blk, &release_borrowed);
  // A class that is not bound in vm has been reported: the result is null.
  if (sq_gettop(vm) == top)
    sq_pushnull(vm);
  if (existing || !cd || sq_gettype(vm, -1) != OT_INSTANCE)
    return;
  Borrow b{root, readOnly};
  Sqbind::detail::pin_value(vm, b.root);
  borrows(vm).byBlock[blk] = b;
}

void detach_walk(HSRAVODIZVM vm, VmBorrows &b, const DataBlock *blk)
{
  for (int i = 0, n = blk->blockCount(); i < n && !b.byBlock.empty(); i++)
  {
    const DataBlock *c = blk->getBlock(uint32_t(i));
    if (b.byBlock.count(c) && ClassT::Detach(vm, const_cast<DataBlock *>(c)))
      forget_borrow(vm, c);
    detach_walk(vm, b, c);
  }
}
} // namespace

bool read_self(HSRAVODIZVM vm, SQInteger idx, bool write, Self &out)
{
  const Sqbind::detail::InstanceRead r = Sqbind::detail::read_instance(vm, idx, ClassT::tag());
  if (r.status == Sqbind::detail::InstanceCheck::WrongType)
    return Sqbind::vargs::check_var_type_failed(vm, idx, "DataBlock");
  if (r.status == Sqbind::detail::InstanceCheck::Unconstructed)
  {
    sq_throwerror(vm, REMOVED_BLOCK);
    return false;
  }
  out.vm = vm;
  out.blk = static_cast<DataBlock *>(r.ptr);
  out.obj = Sqbind::detail::stack_object(vm, idx);
  out.readOnly = out.blk == &DataBlock::emptyBlock;
  if (const VmBorrows *b = find_borrows(vm))
  {
    auto it = b->byBlock.find(out.blk);
    if (it != b->byBlock.end())
      out.readOnly = out.readOnly || it->second.readOnly;
  }
  if (write && out.readOnly)
  {
    sq_throwerror(vm, READ_ONLY);
    return false;
  }
  return true;
}

DataBlock *instance_block(HSRAVODIZVM vm, SQInteger idx, bool *detached)
{
  const Sqbind::detail::InstanceRead r = Sqbind::detail::read_instance(vm, idx, ClassT::tag());
  if (detached)
    *detached = r.status == Sqbind::detail::InstanceCheck::Unconstructed;
  return r.status == Sqbind::detail::InstanceCheck::Ok ? static_cast<DataBlock *>(r.ptr) : nullptr;
}

void push_child(const Self &parent, DataBlock *child)
{
  if (!child)
  {
    sq_pushnull(parent.vm);
    return;
  }
  // A borrowed parent passes its own owner on; an owned one is the owner.
  HSQOBJECT root = parent.obj;
  if (const VmBorrows *b = find_borrows(parent.vm))
  {
    auto it = b->byBlock.find(parent.blk);
    if (it != b->byBlock.end())
      root = it->second.root;
  }
  if (child == &DataBlock::emptyBlock)
    root = HSQOBJECT{};
  push_borrowed(parent.vm, child, root, parent.readOnly || child == &DataBlock::emptyBlock);
}

void push_read_only(HSRAVODIZVM vm, DataBlock *blk)
{
  if (!blk)
  {
    sq_pushnull(vm);
    return;
  }
  push_borrowed(vm, blk, HSQOBJECT{}, true);
}

void detach_inside(HSRAVODIZVM vm, const DataBlock *blk, bool includeSelf)
{
  VmBorrows *b = find_borrows(vm);
  if (!b || b->byBlock.empty())
    return;
  if (includeSelf && b->byBlock.count(blk) && ClassT::Detach(vm, const_cast<DataBlock *>(blk)))
    forget_borrow(vm, blk);
  detach_walk(vm, *b, blk);
}

const char *type_name(int type)
{
  static const char *const names[DataBlock::TYPE_COUNT] = {"none", "string", "int", "real", "point2", "point3",
    "point4", "ipoint2", "ipoint3", "bool", "e3dcolor", "tm", "int64", "ipoint4", "unknown"};
  return names[type < 0 || type > DataBlock::TYPE_UNKNOWN ? int(DataBlock::TYPE_UNKNOWN) : type];
}

void push_param(HSRAVODIZVM vm, const DataBlock &blk, int i)
{
  using Sqbind::detail::push_value;
  switch (blk.getParamType(uint32_t(i)))
  {
    case DataBlock::TYPE_STRING: sq_pushstring(vm, blk.getStr(i), -1); break;
    case DataBlock::TYPE_INT: sq_pushinteger(vm, SQInteger(blk.getInt(i))); break;
    case DataBlock::TYPE_REAL: sq_pushfloat(vm, blk.getReal(i)); break;
    case DataBlock::TYPE_POINT2: push_value(vm, blk.getPoint2(i)); break;
    case DataBlock::TYPE_POINT3: push_value(vm, blk.getPoint3(i)); break;
    case DataBlock::TYPE_POINT4: push_value(vm, blk.getPoint4(i)); break;
    case DataBlock::TYPE_IPOINT2: push_value(vm, blk.getIPoint2(i)); break;
    case DataBlock::TYPE_IPOINT3: push_value(vm, blk.getIPoint3(i)); break;
    case DataBlock::TYPE_IPOINT4: push_value(vm, blk.getIPoint4(i)); break;
    case DataBlock::TYPE_BOOL: sq_pushbool(vm, blk.getBool(i) ? SQTrue : SQFalse); break;
    case DataBlock::TYPE_MATRIX: push_value(vm, blk.getTm(i)); break;
    case DataBlock::TYPE_INT64: sq_pushinteger(vm, SQInteger(blk.getInt64(i))); break;
    case DataBlock::TYPE_E3DCOLOR:
    {
      const E3DCOLOR c = blk.getE3dcolor(i);
      const float k = 1.0f / 255.0f;
      push_value(vm, Color4(float(c.r) * k, float(c.g) * k, float(c.b) * k, float(c.a) * k));
      break;
    }
    default: sq_pushnull(vm); break;
  }
}
} // namespace blkbind
} // namespace bindnivlo

bool bindnivlo::sqbind_read_datablock_arg(HSRAVODIZVM vm, SQInteger idx, const DataBlock *&out)
{
  blkbind::Self self{};
  if (!blkbind::read_self(vm, idx, false, self))
    return false;
  out = self.blk;
  return true;
}
