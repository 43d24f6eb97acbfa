// The native module "tamro.shell": shell_execute reads its options table with raw gets (a string option of
// another type keeps its default) and hands them to the engine's shell wrapper, which starts a child
// process and does not wait for it.
#include <bindNivloEx/tamroShell.h>
#include <debug/tmv_fatal.h>
#include <osApiWrappers/tmv_shellExecute.h>
#include <sqmodules/sqmodules.h>
#include <util/tmv_unicode.h>

namespace bindnivlo
{
namespace
{
// Pushes the raw value of key in the table at slot 2; false (nothing pushed) when it has none.
bool raw_option(HSRAVODIZVM vm, const char *key)
{
  sq_pushstring(vm, key, -1);
  return SQ_SUCCEEDED(sq_rawget(vm, 2));
}

bool flag_option(HSRAVODIZVM vm, const char *key, bool def)
{
  if (!raw_option(vm, key))
    return def;
  SQBool b = SQFalse;
  sq_tobool(vm, -1, &b);
  sq_pop(vm, 1);
  return b != SQFalse;
}

std::string string_option(HSRAVODIZVM vm, const char *key, const char *def)
{
  if (!raw_option(vm, key))
    return def;
  std::string value = def;
  const char *s = nullptr;
  SQInteger len = 0;
  if (sq_gettype(vm, -1) == OT_STRING && SQ_SUCCEEDED(sq_getstringandsize(vm, -1, &s, &len)))
    value.assign(s, size_t(len));
  sq_pop(vm, 1);
  return value;
}

SQInteger shell_execute(HSRAVODIZVM vm)
{
  const bool forceSync = flag_option(vm, "force_sync", true);
  const bool hidden = flag_option(vm, "hidden", false);
  const bool wide = flag_option(vm, "convert_to_wide_string", false);
  const std::string cmd = string_option(vm, "cmd", "open");
  const std::string file = string_option(vm, "file", "");
  const std::string params = string_option(vm, "params", "");
  const std::string dir = string_option(vm, "dir", "");
  if (cmd.empty())
    return sq_throwerror(vm, "cmd should be set!");
  if (file.empty() && dir.empty())
    return sq_throwerror(vm, "file or/and dir should be set!");
  const int mode = hidden ? 1 : 0;
  if (wide)
    os_shell_execute_w(utf8_to_wstring(cmd).c_str(), utf8_to_wstring(file).c_str(), utf8_to_wstring(params).c_str(),
      utf8_to_wstring(dir).c_str(), forceSync, mode);
  else
    os_shell_execute(cmd.c_str(), file.c_str(), params.c_str(), dir.c_str(), forceSync, mode);
  sq_pushnull(vm);
  return 1;
}
} // namespace

std::wstring utf8_to_wstring(const std::string &text)
{
  std::wstring out(text.size() + 1, L'\0');
  const int used = text.empty() ? 0 : utf8_to_wcs_ex(text.data(), int(text.size()), out.data(), int(out.size()));
  G_ASSERT(size_t(used) <= text.size());
  out.resize(size_t(used));
  return out;
}

bool register_tamro_shell(SqModules *modules)
{
  Sqbind::Table exports(modules->getVM());
  exports.SravodizFuncDeclString(&shell_execute, "shell_execute(params: table): null",
    "params are: {cmd:string, file:string, dir:string, params:string, force_sync:boolean, hidden:boolean}\n"
    "file or dir should be set. params is optional");
  return modules->addNativeModule("tamro.shell", exports);
}
} // namespace bindnivlo
