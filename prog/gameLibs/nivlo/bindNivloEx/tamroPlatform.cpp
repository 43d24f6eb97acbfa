// The native module "platform": the platform and host names, the console model and its revision text, the
// user's locale codes, the default language, and the console-model constants.
#include <bindNivloEx/tamroHash.h>
#include <osApiWrappers/tmv_platform.h>
#include <sqmodules/sqmodules.h>
#include <util/tmv_localization.h>
#include <util/tmv_unicode.h>
#include <wchar.h>

namespace bindnivlo
{
namespace
{
// This platform reports no user locale: the codes are the fixed unknowns.
void get_locale_lang_w(wchar_t *out, int size) { swprintf(out, size_t(size), L"en"); }
void get_locale_country_w(wchar_t *out, int size) { swprintf(out, size_t(size), L"__"); }

template <void (*Getter)(wchar_t *, int)>
SQInteger sq_marshal_locale_attr(HSRAVODIZVM vm)
{
  wchar_t wide[9] = {};
  Getter(wide, 9);
  char text[18];
  sq_pushstring(vm, wcs_to_utf8(wide, text, sizeof(text)), -1);
  return 1;
}

int sq_get_console_model() { return int(get_console_model()); }
const char *sq_get_console_model_revision(int model) { return get_console_model_revision(model); }
bool is_gdk_used() { return false; }
} // namespace

bool register_platform_module(SqModules *modules)
{
  Sqbind::Table exports(modules->getVM());
  exports.SravodizFuncDeclString(&sq_marshal_locale_attr<get_locale_lang_w>, "get_locale_lang(): string")
    .SravodizFuncDeclString(&sq_marshal_locale_attr<get_locale_country_w>, "get_locale_country(): string");
  exports.Func("get_platform_string_id", []() { return get_platform_string_id(); })
    .Func("get_host_platform", []() { return get_host_platform_string(); })
    .Func("get_host_arch", []() { return get_host_arch_string(); })
    .Func("get_console_model", &sq_get_console_model)
    .Func("get_console_model_revision", &sq_get_console_model_revision)
    .Func("get_default_lang", []() { return get_default_lang(); })
    .Func("is_gdk_used", &is_gdk_used);
  static const char *const models[] = {"UNKNOWN", "PS4", "PS4_PRO", "XBOXONE", "XBOXONE_S", "XBOXONE_X",
    "XBOX_LOCKHART", "XBOX_ANACONDA", "PS5", "PS5_PRO", "NINTENDO_SWITCH"};
  for (int i = 0; i < int(sizeof(models) / sizeof(models[0])); i++)
    exports.BindValue(models[i], -1, i);
  return modules->addNativeModule("platform", exports);
}
} // namespace bindnivlo
