// Ends through exit in the state its argument names: "threads" with an idle GLib pool thread and a detached
// thread still at work, "leak" with a block that nothing points to, "none" with no other thread.
#include <glib.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>
#include <chrono>
#include <thread>

namespace
{
char *volatile leaked = nullptr;
GThreadPool *volatile pool = nullptr; // kept for the process, as GIO keeps its pools

void run_in_pool(gpointer data, gpointer)
{
  g_atomic_int_set(static_cast<gint *>(data), 1);
}
} // namespace

int main(int argc, char **argv)
{
  const char *what = argc > 1 ? argv[1] : "none";
  if (!strcmp(what, "threads"))
  {
    // A pool thread that then waits idle, as GIO's jobs leave one, and a thread that ends during the exit.
    static gint ran = 0;
    pool = g_thread_pool_new(run_in_pool, nullptr, 2, FALSE, nullptr);
    g_thread_pool_push(pool, &ran, nullptr);
    while (!g_atomic_int_get(&ran))
      usleep(1000);
    std::thread([] {
      pthread_setname_np(pthread_self(), "ending-late");
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }).detach();
  }
  else if (!strcmp(what, "leak"))
  {
    leaked = new char[4096];
    leaked[0] = 1;
    leaked = nullptr;
  }
  puts("main returns");
  return 0;
}
