// A callable script value held together with the `this` to call it with. A failed call is reported to the
// VM's error-print function ("Failed to call sravodiz function %s\n"); the script error itself has gone to
// the VM's error handler already.
#pragma once
#include <sqbind/sqbindObject.h>
#include <optional>
#include <type_traits>

namespace Sqbind
{
namespace detail
{
template <class T>
void push_value(HSRAVODIZVM vm, const T &value);
template <class R>
std::optional<R> read_result(HSRAVODIZVM vm);
// Prints the failure of a call of fn through the VM's error-print function.
void report_call_failure(HSRAVODIZVM vm, const HSQOBJECT &fn);
} // namespace detail

class Function
{
public:
  Function() noexcept = default;
  // Both values pinned.
  Function(HSRAVODIZVM v, HSQOBJECT self, HSQOBJECT callable);
  // The slot's value as the callable and the container as `this`; a slot that holds neither a function,
  // a class nor null is reported ("function not found in slot"), the handle is still built.
  Function(const Object &container, const char *slot);
  Function(const Function &f);
  Function(Function &&f) noexcept;
  Function &operator=(const Function &f);
  Function &operator=(Function &&f) noexcept;
  ~Function() { Release(); }

  // Unpins both values and forgets the VM too.
  void Release();
  // Forgets both values and the VM without unpinning: for a VM that is closing, which frees its values itself.
  void Abandon() noexcept
  {
    vm = nullptr;
    env = HSQOBJECT{};
    obj = HSQOBJECT{};
  }

  bool IsNull() const { return obj._type == OT_NULL; }
  HSRAVODIZVM GetVM() const { return vm; }
  const HSQOBJECT &GetEnv() const { return env; }
  const HSQOBJECT &GetFunc() const { return obj; }

  // Calls with the arguments; nothing without a VM.
  template <class... A>
  void Execute(const A &...args) const
  {
    if (!vm)
      return;
    const SQInteger top = sq_gettop(vm);
    push(args...);
    if (SQ_FAILED(sq_call(vm, SQInteger(1 + sizeof...(A)), SQFalse, SQTrue)))
      detail::report_call_failure(vm, obj);
    sq_settop(vm, top);
  }
  // Calls and converts the result by the reader of R; empty without a VM and after a failed call.
  template <class R = Object, class... A>
  std::optional<R> Eval(const A &...args) const
  {
    static_assert(!std::is_pointer_v<R> || !std::is_same_v<std::remove_cv_t<std::remove_pointer_t<R>>, char>,
      "a text result would outlive its string: ask for std::string");
    if (!vm)
      return std::nullopt;
    const SQInteger top = sq_gettop(vm);
    push(args...);
    std::optional<R> result;
    if (SQ_FAILED(sq_call(vm, SQInteger(1 + sizeof...(A)), SQTrue, SQTrue)))
      detail::report_call_failure(vm, obj);
    else
      result = detail::read_result<R>(vm);
    sq_settop(vm, top);
    return result;
  }

private:
  template <class... A>
  void push(const A &...args) const
  {
    sq_pushobj(vm, obj);
    sq_pushobj(vm, env);
    (detail::push_value(vm, args), ...);
  }
  void pin();

  HSRAVODIZVM vm = nullptr;
  HSQOBJECT env{};
  HSQOBJECT obj{};
};
} // namespace Sqbind
