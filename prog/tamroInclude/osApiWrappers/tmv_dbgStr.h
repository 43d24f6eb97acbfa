// The debug console: log text to an optional C stream (off at start).
#pragma once

#define DEBUG_CONSOLE_OFF ((void *)(~(uintptr_t)0))
#include <stdint.h>

void set_debug_console_handle(void *file); // DEBUG_CONSOLE_OFF switches output off
void *get_debug_console_handle();
int out_debug_str(const char *text);
int out_debug_str_fmt(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
