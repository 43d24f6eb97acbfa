// State shared by the socket files: the calling thread's last error and the library counter.
#pragma once
#include <atomic>
#include <errno.h>

namespace tmv_sockets
{
extern constinit thread_local int last_error;
extern std::atomic<int> library_initialized;

// Stores `code` as the thread's last error and gives -1.
inline int fail(int code)
{
  last_error = code;
  return -1;
}
// A failed system call (negative result) leaves its errno as the last error.
inline int sys_result(int r)
{
  if (r < 0)
    last_error = errno;
  return r;
}
// Creating sockets before os_sockets_init is reported through the assertion hook.
void check_library_initialized();
} // namespace tmv_sockets
