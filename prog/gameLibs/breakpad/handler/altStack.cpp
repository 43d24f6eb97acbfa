/*
 * Gives the calling thread a mapped alternate signal stack, so a handler can still run once the
 * normal stack has overflowed, and takes it down again; our_stack is set just for a stack mapped
 * here.
 */
#include <breakpad/exceptionHandler.h>
#include <signal.h>
#include <sys/mman.h>

namespace
{
constexpr size_t ALT_STACK_SIZE = 256 << 10; // the host's callbacks run on it too
thread_local void *our_stack = nullptr;
} // namespace

bool crashdump::alt_stack_install_this_thread()
{
  stack_t current{};
  // A stack the thread already has is kept and not recorded, so removal leaves it alone.
  if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE))
    return true;
  void *mem = mmap(nullptr, ALT_STACK_SIZE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (mem == MAP_FAILED)
    return false;
  stack_t st{};
  st.ss_sp = mem;
  st.ss_size = ALT_STACK_SIZE;
  if (sigaltstack(&st, nullptr) != 0)
  {
    munmap(mem, ALT_STACK_SIZE);
    return false;
  }
  our_stack = mem;
  return true;
}

void crashdump::alt_stack_remove_this_thread()
{
  if (!our_stack)
    return;
  stack_t current{};
  // Disabled only while ours is still the registered one.
  if (sigaltstack(nullptr, &current) == 0 && current.ss_sp == our_stack && !(current.ss_flags & SS_ONSTACK))
  {
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    sigaltstack(&off, nullptr);
  }
  munmap(our_stack, ALT_STACK_SIZE);
  our_stack = nullptr;
}
