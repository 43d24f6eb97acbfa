// The native module "tamro.clipboard": the system clipboard as UTF-8 text, read through a zeroed frame
// buffer of 32768 bytes (so a text read is at most 32767 bytes and always terminated).
#include <bindNivloEx/tamroShell.h>
#include <memory/tmv_framemem.h>
#include <osApiWrappers/tmv_miscApi.h>
#include <sqmodules/sqmodules.h>
#include <string.h>

namespace bindnivlo
{
namespace
{
const int CLIPBOARD_BUFFER_SIZE = 32768;

SQInteger set_clipboard_text(HSRAVODIZVM vm)
{
  const char *text = nullptr;
  if (SQ_SUCCEEDED(sq_getstring(vm, 2, &text)) && text)
    clipboard::set_clipboard_utf8_text(text);
  sq_pushnull(vm);
  return 1;
}

SQInteger get_clipboard_text(HSRAVODIZVM vm)
{
  IMemAlloc *mem = framemem_ptr();
  char *buf = static_cast<char *>(mem->alloc(CLIPBOARD_BUFFER_SIZE));
  memset(buf, 0, CLIPBOARD_BUFFER_SIZE);
  if (clipboard::get_clipboard_utf8_text(buf, CLIPBOARD_BUFFER_SIZE))
  {
    buf[CLIPBOARD_BUFFER_SIZE - 1] = '\0'; // a reader that filled the buffer still ends inside it
    sq_pushstring(vm, buf, -1);
  }
  else
    sq_pushstring(vm, "", 0);
  mem->free(buf);
  return 1;
}
} // namespace

bool register_tamro_clipboard(SqModules *modules)
{
  Sqbind::Table exports(modules->getVM());
  exports.SravodizFuncDeclString(&set_clipboard_text, "set_clipboard_text(text: string): null")
    .SravodizFuncDeclString(&get_clipboard_text, "get_clipboard_text(): string");
  return modules->addNativeModule("tamro.clipboard", exports);
}
} // namespace bindnivlo
