// The instances of the script class DataBlock and the glue of its plain members. An owned instance holds a
// whole tree; a borrowed one points at a block of a tree owned elsewhere and pins the instance owning that
// tree (none for a tree the native side owns). Members that destroy or rebuild blocks first cut the
// borrowed instances inside them off their blocks; read-only instances (the shared empty block, the
// settings) refuse every mutator, and so do the instances of their child blocks.
#pragma once
#include <ioSys/tmv_dataBlock.h>
#include <sqbind/sqbind.h>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace bindnivlo
{
namespace blkbind
{
// A script error raised by a member (the glue turns it into the VM's error).
struct BlkError : std::runtime_error
{
  using std::runtime_error::runtime_error;
};

extern const char *const REMOVED_BLOCK;
extern const char *const READ_ONLY;

// `this` of a member: the block, whether it is read-only and the script instance.
struct Self
{
  HSRAVODIZVM vm;
  DataBlock *blk;
  bool readOnly;
  HSQOBJECT obj;
};

// Reads the instance at idx; a value of another class raises "Wrong argument type, expected 'DataBlock',
// got '%s'", a detached instance REMOVED_BLOCK and, when `write` is set, a read-only one READ_ONLY.
bool read_self(HSRAVODIZVM vm, SQInteger idx, bool write, Self &out);
// The block of a DataBlock instance at idx, null (nothing raised) for any other value; `detached` tells an
// instance that lost its block.
DataBlock *instance_block(HSRAVODIZVM vm, SQInteger idx, bool *detached = nullptr);

// Pushes child (a block of parent's tree) as a borrowed instance, the same instance while it lives; null for
// a null child.
void push_child(const Self &parent, DataBlock *child);
void push_read_only(HSRAVODIZVM vm, DataBlock *blk);
// Cuts off the borrowed instances of the blocks below blk (and of blk itself with includeSelf).
void detach_inside(HSRAVODIZVM vm, const DataBlock *blk, bool includeSelf);

// A DataBlock argument of a plain member.
struct BlkSrc
{
  const DataBlock *blk;
};
// A child block result of a plain member, pushed as a borrowed instance.
struct Child
{
  DataBlock *blk;
};

template <class A>
bool check_arg(HSRAVODIZVM vm, SQInteger idx)
{
  if constexpr (std::is_same_v<Sqbind::detail::arg_t<A>, BlkSrc>)
  {
    bool detached = false;
    if (instance_block(vm, idx, &detached))
      return true;
    if (detached)
    {
      sq_throwerror(vm, REMOVED_BLOCK);
      return false;
    }
    return Sqbind::vargs::check_var_type_failed(vm, idx, "DataBlock");
  }
  else
    return Sqbind::vargs::check_var_type<A>(vm, idx);
}

template <class A>
struct Arg
{
  Sqbind::detail::ArgVar<Sqbind::detail::arg_t<A>> var;
  Arg(HSRAVODIZVM vm, SQInteger idx) : var(vm, idx) {}
  decltype(auto) get() { return Sqbind::detail::arg_value<A>(var); }
};
template <>
struct Arg<BlkSrc>
{
  BlkSrc value;
  Arg(HSRAVODIZVM vm, SQInteger idx) : value{instance_block(vm, idx)} {}
  BlkSrc get() { return value; }
};

template <class F>
struct MemberTraits;
template <class R, class... A>
struct MemberTraits<R (*)(const Self &, A...)>
{
  using Result = R;
  static constexpr SQInteger arity = SQInteger(sizeof...(A));
  template <size_t... I>
  static bool check([[maybe_unused]] HSRAVODIZVM vm, std::index_sequence<I...>)
  {
    return (check_arg<A>(vm, 2 + SQInteger(I)) && ...);
  }
  template <class Fn, size_t... I>
  static R call(Fn fn, const Self &self, std::index_sequence<I...>)
  {
    return fn(self, Arg<A>(self.vm, 2 + SQInteger(I)).get()...);
  }
  using Indexes = std::index_sequence_for<A...>;
};

template <class R>
SQInteger push_member_result(const Self &self, R &&r)
{
  if constexpr (std::is_same_v<std::decay_t<R>, Child>)
    push_child(self, r.blk);
  else
    Sqbind::detail::push_value(self.vm, r);
  return 1;
}

// The glue of a plain member `R fn(const Self &, A...)`: `this` read (and refused when read-only for a
// writer), the arguments checked in order, then converted; an exception becomes a script error.
template <auto Fn, bool write>
SQInteger member(HSRAVODIZVM vm)
{
  using Traits = MemberTraits<decltype(Fn)>;
  Self self;
  if (!read_self(vm, 1, write, self))
    return SQ_ERROR;
  if (!Traits::check(vm, typename Traits::Indexes()))
    return SQ_ERROR;
  try
  {
    if constexpr (std::is_void_v<typename Traits::Result>)
    {
      Traits::call(Fn, self, typename Traits::Indexes());
      return 0;
    }
    else
      return push_member_result(self, Traits::call(Fn, self, typename Traits::Indexes()));
  }
  catch (...)
  {
    return Sqbind::detail::raise_native_exception(vm);
  }
}

// The shared type-name table of the messages: 15 names by type code, codes above 14 reading as "unknown".
const char *type_name(int type);
// Pushes param i converted into a script value (points, matrices and colours as new math instances).
void push_param(HSRAVODIZVM vm, const DataBlock &blk, int i);
// A name's first param, -1 when there is none (or the tree never used the name).
inline int find_param(const DataBlock &blk, const char *name) { return blk.findParam(blk.getNameId(name)); }
} // namespace blkbind
} // namespace bindnivlo
