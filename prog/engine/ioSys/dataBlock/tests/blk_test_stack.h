// Runs a piece of a test on a thread with a small stack, to show that it does not recurse per tree level.
#pragma once
#include <gtest/gtest.h>
#include <pthread.h>
#include <functional>

inline void run_on_small_stack(const std::function<void()> &fn, size_t stack_size = 256 << 10)
{
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, stack_size);
  pthread_t th;
  auto entry = [](void *arg) -> void * {
    (*static_cast<const std::function<void()> *>(arg))();
    return nullptr;
  };
  const int rc = pthread_create(&th, &attr, entry, const_cast<std::function<void()> *>(&fn));
  pthread_attr_destroy(&attr);
  ASSERT_EQ(rc, 0);
  pthread_join(th, nullptr);
}
