// The native module "tamro.system": facts and services of the process for scripts. The command line is
// taken once at registration; the settings come through the settings getter installed at that time, as a
// read-only DataBlock instance; exit hands its code to the host's hook.
#include <bindNivloEx/sqbindDataBlock.h>
#include <bindNivloEx/tamroSystem.h>
#include <debug/tmv_fatal.h>
#include <debug/tmv_log.h>
#include <debug/tmv_messageBox.h>
#include <osApiWrappers/tmv_miscApi.h>
#include <sqmodules/sqmodules.h>
#include <sqstdlib/sqstdaux.h>
#include <startup/tmv_argv.h>
#include <stdint.h>

namespace bindnivlo
{
namespace
{
// Null until set_sq_exit_function_ptr is called; until then exit_func only logs an error and
// returns to the script.
void (*sq_exit_function_ptr)(int) = nullptr;

using SettingsGetter = const DataBlock *(*)();

void exit_func(int code)
{
  if (sq_exit_function_ptr)
  {
    sq_exit_function_ptr(code);
    // A hook may return, and without this the error below would be logged although a hook was set.
    return;
  }
  logerr("tamro.system.exit(%d) called but sq_exit_function_ptr not set", code);
}

// The getter kept at registration is the closure's free variable.
SQInteger get_settings(HSRAVODIZVM vm)
{
  SQUserPointer p = nullptr;
  // Free variables are pushed after the arguments, so the getter is on top of the stack, at -1.
  sq_getuserpointer(vm, -1, &p);
  // Goes through an integer because a direct cast between object and function pointers is only
  // conditionally supported in C++; registration makes the same trip the other way.
  const SettingsGetter getter = reinterpret_cast<SettingsGetter>(reinterpret_cast<uintptr_t>(p));
  sqbind_push_read_only_datablock(vm, getter ? getter() : nullptr);
  return 1;
}

const char *get_arg_value_by_name(const char *name)
{
  // Starts at 1 because entry 0 of a command line is by convention the program itself.
  int index = 1;
  return tsg_get_argv(name, index, nullptr);
}

SQInteger get_all_arg_values_by_name(HSRAVODIZVM vm)
{
  const char *name = nullptr;
  sq_getstring(vm, 2, &name);
  sq_newarray(vm, 0);
  int index = 1;
  // The same index goes into every call, and the loop relies on tsg_get_argv moving it past each
  // value found; resetting it here would yield the first value forever.
  while (const char *value = tsg_get_argv(name, index, nullptr))
  {
    sq_pushstring(vm, value, -1);
    sq_arrayappend(vm, -2);
  }
  return 1;
}

SQInteger get_primary_screen_info(HSRAVODIZVM vm)
{
  return sqstd_throwerrorf(vm, "get_primary_screen_info is not supported on this platform");
}

SQInteger message_box(HSRAVODIZVM vm)
{
  const char *text = nullptr, *caption = nullptr;
  sq_getstring(vm, 2, &text);
  sq_getstring(vm, 3, &caption);
  // Slot 1 holds the script's this, so text, caption and flags are slots 2, 3 and 4. A call
  // without flags has a top of 3 and keeps 0, which equals MB_OK with the first button as default.
  SQInteger flags = 0;
  if (sq_gettop(vm) >= 4)
    sq_getinteger(vm, 4, &flags);
  sq_pushinteger(vm, os_message_box(text, caption, int(flags)));
  return 1;
}

Sqbind::Object argv_array(HSRAVODIZVM vm)
{
  sq_newarray(vm, 0);
  for (int i = 0; i < tsg_argc; i++)
  {
    sq_pushstring(vm, tsg_argv[i], -1);
    sq_arrayappend(vm, -2);
  }
  HSQOBJECT arr;
  sq_getstackobj(vm, -1, &arr);
  // The object must take hold of the array before sq_poptop drops the stack's reference to it. The
  // pop leaves the stack as it was found, which matters because this runs in the middle of
  // registration.
  Sqbind::Object held(arr, vm);
  sq_poptop(vm);
  return held;
}
} // namespace

// The last pointer set wins, and passing null brings back the logging fallback of exit_func.
void set_sq_exit_function_ptr(void (*fn)(int)) { sq_exit_function_ptr = fn; }

bool register_tamro_system(SqModules *modules)
{
  HSRAVODIZVM vm = modules->getVM();
  Sqbind::Table exports(vm);
  HSQOBJECT getter{};
  getter._type = OT_USERPOINTER;
  getter._unVal.pUserPointer = reinterpret_cast<SQUserPointer>(reinterpret_cast<uintptr_t>(tsg_get_settings));
  const Sqbind::Object getterVar(getter, vm);
  // The first 1 makes the VM accept no argument besides this; the second is the number of free
  // variables, here the getter that get_settings reads back.
  exports.SravodizFunc("tsg_get_settings", &get_settings, 1, nullptr, nullptr, 1, &getterVar);
  exports.Func("exit", [](int code) { exit_func(code); })
    .Func("get_arg_value_by_name", &get_arg_value_by_name)
    .Func("get_log_directory", []() { return get_log_directory(); });
  exports.SravodizFuncDeclString(&get_all_arg_values_by_name, "get_all_arg_values_by_name(name: string): array|null",
    "returns null or list [value1, value2,...] of all command line arguments provided in -name:value1 "
    "-name2:value2");
  exports.SravodizFuncDeclString(&get_primary_screen_info, "get_primary_screen_info(): table")
    .SravodizFuncDeclString(&message_box, "message_box(text: string, caption: string, [flags: int]): int");
  exports.Func("set_app_window_title", [](const char *title) { win32_set_window_title(title); })
    .Func("set_run_in_background", [](bool on) { tsg_dont_use_cpu_in_background = !on; })
    .Func("get_run_in_background", []() { return !tsg_dont_use_cpu_in_background; });

  exports.BindValue("argv", -1, argv_array(vm))
    .BindValue("DBGLEVEL", -1, 1)
    .BindValue("SANITIZER", -1, Sqbind::Object(vm))
    .BindValue("ARCH_BITS", -1, 64);
  // Button set, default button, icon and window flags use separate hex digits, so one of each can
  // be combined with OR: MB_YES_NO, MB_DEF_BUTTON_2 and MB_ICON_WARNING give 0x212. Icons are
  // numbered values, not bits: MB_ICON_ERROR with MB_ICON_WARNING gives 0x300, which is
  // MB_ICON_QUESTION.
  static const struct
  {
    const char *name;
    int value;
  } constants[] = {{"MB_OK", 0}, {"MB_OK_CANCEL", 1}, {"MB_YES_NO", 2}, {"MB_RETRY_CANCEL", 3},
    {"MB_ABORT_RETRY_IGNORE", 4}, {"MB_YES_NO_CANCEL", 5}, {"MB_CANCEL_TRY_CONTINUE", 6}, {"MB_DEF_BUTTON_1", 0},
    {"MB_DEF_BUTTON_2", 0x10}, {"MB_DEF_BUTTON_3", 0x20}, {"MB_ICON_ERROR", 0x100}, {"MB_ICON_WARNING", 0x200},
    {"MB_ICON_QUESTION", 0x300}, {"MB_ICON_INFORMATION", 0x400}, {"MB_TOPMOST", 0x1000}, {"MB_FOREGROUND", 0x2000},
    {"MB_NATIVE_DLG", 0x4000}, {"MB_FAIL", -1}, {"MB_CLOSE", 0}, {"MB_BUTTON_1", 1}, {"MB_BUTTON_2", 2},
    {"MB_BUTTON_3", 3}};
  for (const auto &c : constants)
    exports.BindValue(c.name, -1, c.value);
  return modules->addNativeModule("tamro.system", exports);
}
} // namespace bindnivlo
