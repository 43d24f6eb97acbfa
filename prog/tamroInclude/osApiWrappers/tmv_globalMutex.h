// Named cross-process mutexes over POSIX named semaphores "/<name>" (mode 0600; an existing one is used only
// when it belongs to this user).
#pragma once

typedef void *global_mutex_t;

// Null for a name with '/' or longer than 258 characters, or when the semaphore cannot be opened.
global_mutex_t global_mutex_create(const char *name);
// 0 when entered, -1 otherwise. A negative time-out waits without limit; 0 makes one attempt.
int global_mutex_enter(global_mutex_t m, int timeout_ms);
int global_mutex_leave(global_mutex_t m);
int global_mutex_destroy(global_mutex_t m, const char *name);
