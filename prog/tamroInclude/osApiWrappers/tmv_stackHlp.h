// Call-stack capture of the current thread and its text with module and symbol names.
#pragma once
#include <stddef.h>
#include <stdint.h>

// The entry after the last captured address when fewer than the capacity were captured.
#define STACKHLP_END_MARKER ((void *)(~(uintptr_t)0))

extern int g_in_backtrace; // threads currently inside the system's stack walk (atomic)

unsigned stackhlp_fill_stack(void **stack, unsigned capacity, int skip);
unsigned stackhlp_fill_stack_exact(void **stack, unsigned capacity, const void *context);
void *stackhlp_get_bp();
bool can_unwind_callstack_for_other_thread();
unsigned get_thread_handle_callstack(intptr_t thread, void **stack, unsigned capacity);
intptr_t sampling_open_thread(intptr_t thread);
void sampling_close_thread(intptr_t thread);
bool stackhlp_enum_modules(bool (*callback)(const char *name, size_t base, size_t size));
void dump_all_thread_callstacks();

// Frame text: "Call stack (%d frames):\n" then one " %p module!offset symbol +offset\n" line per frame.
const char *stackhlp_get_call_stack(char *out, int size, const void *const *stack, unsigned count);
// One address: "module!offset symbol +offset", or "?" outside every loaded module.
const char *stackhlp_get_call_stack(char *out, int size, uintptr_t address);
bool stackhlp_get_symbol(void *address, unsigned &line, char *file, size_t file_size, char *name, size_t name_size);

// Logs the call stack of the calling thread (id -1, 0 or its own id) at level 3.
void dump_thread_callstack(intptr_t thread_id);

namespace stackhelp
{
namespace ext
{
struct CallStackCaptureRecord;
struct CallStackResult
{
  CallStackCaptureRecord *record = nullptr;
  unsigned count = 0;
};
using CaptureCallback = CallStackResult (*)(CallStackCaptureRecord *buffer, unsigned capacity, void *context);
struct CallStackCaptureContext
{
  CaptureCallback callback = nullptr;
  void *context = nullptr;
};

// Installs the extended capture callback; returns the previous one.
CallStackCaptureContext set_extended_call_stack_capture_context(CaptureCallback callback, void *context);
CallStackResult capture_extended_call_stack(CallStackCaptureRecord *buffer, unsigned capacity);
uint64_t get_extended_call_stack_generation();
} // namespace ext
} // namespace stackhelp
