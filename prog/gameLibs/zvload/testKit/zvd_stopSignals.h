// For tools that run until SIGINT or SIGTERM: made before any thread starts, it blocks both signals (threads
// inherit the mask), and wait() returns the one that came.
#pragma once
#include <pthread.h>
#include <signal.h>

class ZvdStopSignals
{
public:
  ZvdStopSignals()
  {
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
  }
  int wait()
  {
    int sig = 0;
    sigwait(&set, &sig);
    return sig;
  }

private:
  sigset_t set;
};
