// The native module "tamro.localize": the scripts' face over the engine's localisation service, with the
// named-parameter and plural-form substitution and the break-insertion wrappers.
#include "sqbindDataBlockInstances.h"
#include <bindNivloEx/tamroLocalize.h>
#include <debug/tmv_fatal.h>
#include <memory/tmv_memBase.h>
#include <sqmodules/sqmodules.h>
#include <sqstdlib/sqstdaux.h>
#include <algorithm>
#include <string.h>
#include <string>
#include <util/tmv_localization.h>
#include <util/tmv_string.h>

namespace bindnivlo
{
namespace
{
// The extra arguments of loc and getLocTextForLang from slot `from`: the last string is the text, the last
// table, class or instance the parameter object. False with the error raised for any other value.
bool read_extra_args(HSRAVODIZVM vm, SQInteger from, SQInteger top, const char *key, const char *&text, int &paramsIdx)
{
  for (SQInteger i = from; i <= top; i++)
  {
    const SQObjectType t = sq_gettype(vm, i);
    if (t == OT_NULL)
      continue;
    if (t == OT_STRING)
      sq_getstring(vm, i, &text);
    else if (t == OT_TABLE || t == OT_CLASS || t == OT_INSTANCE)
      paramsIdx = int(i);
    else
    {
      sqstd_throwerrorf(vm, "Unexpected argument #%d type %X for loc(%s)", int(i), unsigned(t), key);
      return false;
    }
  }
  return true;
}

SQInteger localize(HSRAVODIZVM vm)
{
  const SQInteger top = sq_gettop(vm);
  if (sq_gettype(vm, 2) != OT_STRING)
    return 0;
  const char *key = nullptr;
  sq_getstring(vm, 2, &key);
  const char *text = key;
  int paramsIdx = -1;
  if (!read_extra_args(vm, 3, top, key, text, paramsIdx))
    return SQ_ERROR;
  if (const LocalizedTextEntry *e = get_optional_localized_text_id(key))
    text = get_localized_text(e);
  return localize_with_params(vm, int(top), text, paramsIdx);
}

SQInteger localize_for_lang(HSRAVODIZVM vm)
{
  const SQInteger top = sq_gettop(vm);
  if (sq_gettype(vm, 2) != OT_STRING || sq_gettype(vm, 3) != OT_STRING)
    return 0;
  const char *key = nullptr, *lang = nullptr;
  sq_getstring(vm, 2, &key);
  sq_getstring(vm, 3, &lang);
  const char *fallback = nullptr;
  int paramsIdx = -1;
  if (!read_extra_args(vm, 4, top, key, fallback, paramsIdx))
    return SQ_ERROR;
  const char *text = get_localized_text_for_lang(key, lang);
  return localize_with_params(vm, int(top), text ? text : fallback, paramsIdx);
}

SQInteger init_localization(HSRAVODIZVM vm)
{
  blkbind::Self self{};
  if (!blkbind::read_self(vm, 2, false, self))
    return SQ_ERROR;
  const char *curLang = nullptr;
  if (sq_gettop(vm) >= 3 && sq_gettype(vm, 3) == OT_STRING)
    sq_getstring(vm, 3, &curLang);
  shutdown_localization();
  if (!startup_localization_V2(*self.blk, curLang, nullptr))
    return sq_throwerror(vm, "Failed to init localization - see log for details");
  return 0;
}

SQInteger script_does_localized_text_exist(HSRAVODIZVM v)
{
  const char *key = nullptr;
  G_ASSERT(SQ_SUCCEEDED(sq_getstring(v, 2, &key)));
  sq_pushbool(v, key && does_localized_text_exist(key));
  return 1;
}

template <char *(*PROCESS)(const char *, wchar_t)>
SQInteger process_with_tab(HSRAVODIZVM vm)
{
  const char *str = nullptr;
  SQInteger len = 0;
  sq_getstringandsize(vm, 2, &str, &len);
  if (size_t(len) > max_break_input_len())
    return sq_throwerror(vm, "string too long");
  char *out = PROCESS(str, L'\t');
  sq_pushstring(vm, out ? out : "", -1);
  if (out)
    strmem->free(out);
  return 1;
}

void load_localization_table_from_file(const char *fileName, const char *lang)
{
  load_localization_table_from_csv_V2(fileName, lang, nullptr);
}

// The forms of a plural placeholder [open, close]: the text between its first '=' and its '}', split at
// '/'. The one at index form; -1 or an index past the last gives the last.
std::string plural_form(const char *open, const char *close, int form)
{
  const char *p = static_cast<const char *>(memchr(open, '=', size_t(close - open))) + 1;
  for (int i = 0;; i++)
  {
    const char *slash = static_cast<const char *>(memchr(p, '/', size_t(close - p)));
    if (!slash || i == form)
      return std::string(p, slash ? slash : close);
    p = slash + 1;
  }
}

// The copies of `what` wholly before `end` that a scan from the start of text finds, each taken whole.
size_t occurrences_before(const char *text, const char *end, const std::string &what)
{
  size_t count = 0;
  for (const char *p = text; const void *hit = memmem(p, size_t(end - p), what.data(), what.size()); count++)
    p = static_cast<const char *>(hit) + what.size();
  return count;
}

void substitute_values(HSRAVODIZVM vm, int paramsIdx, String &res)
{
  sq_push(vm, paramsIdx);
  sq_pushnull(vm);
  while (SQ_SUCCEEDED(sq_next(vm, -2)))
  {
    const char *name = nullptr;
    if (sq_gettype(vm, -2) == OT_STRING && SQ_SUCCEEDED(sq_getstring(vm, -2, &name)) &&
        SQ_SUCCEEDED(sq_tostring(vm, -1)))
    {
      const char *value = nullptr;
      if (SQ_SUCCEEDED(sq_getstring(vm, -1, &value)))
        res.replaceAll(("{" + std::string(name) + "}").c_str(), value);
      sq_pop(vm, 1);
    }
    sq_pop(vm, 2);
  }
  sq_pop(vm, 2);
}

void substitute_plurals(HSRAVODIZVM vm, int paramsIdx, String &res)
{
  sq_push(vm, paramsIdx);
  sq_pushnull(vm);
  while (SQ_SUCCEEDED(sq_next(vm, -2)))
  {
    const char *name = nullptr;
    SQInteger n = 0;
    if (sq_gettype(vm, -2) == OT_STRING && SQ_SUCCEEDED(sq_getstring(vm, -2, &name)) &&
        SQ_SUCCEEDED(sq_getinteger(vm, -1, &n)))
    {
      const std::string open = "{" + std::string(name) + "=";
      const int form = get_plural_form_id(int(n));
      size_t from = 0;
      for (;;)
      {
        const char *text = res.str();
        const char *at = strstr(text + from, open.c_str());
        const char *close = at ? strchr(at + open.size(), '}') : nullptr;
        if (!close)
          break;
        const std::string placeholder(at, close + 1), chosen = plural_form(at, close, form);
        // Copies of the placeholder before this one (made by earlier replacements) go too: the search goes on
        // where this one stood in the shorter text, never past its end.
        const size_t before = occurrences_before(text, at, placeholder);
        from = size_t(at - text) - before * (placeholder.size() - chosen.size());
        // Every replacement shrinks the text, so the search ends.
        res.replaceAll(placeholder.c_str(), chosen.c_str());
        from = std::min(from, size_t(res.length()));
      }
    }
    sq_pop(vm, 2);
  }
  sq_pop(vm, 2);
}
} // namespace

SQInteger localize_with_params(HSRAVODIZVM vm, int top, const char *text, int paramsIdx)
{
  (void)top;
  if (!text)
  {
    sq_push(vm, 2);
    return 1;
  }
  if (paramsIdx < 0)
  {
    sq_pushstring(vm, text, -1);
    return 1;
  }
  String res(text);
  substitute_values(vm, paramsIdx, res);
  substitute_plurals(vm, paramsIdx, res);
  sq_pushstring(vm, res.str(), -1);
  return 1;
}

bool register_tamro_localization_module(SqModules *modules)
{
  HSRAVODIZVM vm = modules->getVM();
  Sqbind::Table exports(vm);
  exports.SravodizFuncDeclString(&localize, "pure loc(key: string|null, ...): string|null")
    .SravodizFuncDeclString(&localize_for_lang, "pure getLocTextForLang(key: string, lang: string|null, ...): string|null")
    .SravodizFuncDeclString(&process_with_tab<process_chinese_string>, "pure processHypenationsCN(str: string): string")
    .SravodizFuncDeclString(&process_with_tab<process_japanese_string>, "pure processHypenationsJP(str: string): string")
    .SravodizFuncDeclString(&script_does_localized_text_exist, "pure doesLocTextExist(key: string): bool");
  exports.Func("getCurrentLanguage", []() { return get_current_language(); })
    .Func("getForceLanguage", []() { return get_force_language(); })
    .Func("setLanguageToSettings", [](const char *lang) { set_language_to_settings(lang); })
    .Func("loadLocalizationFromFile", &load_localization_table_from_file)
    .Func("getLangId", [](const char *lang) { return getLangId(lang); });
  exports.SravodizFuncDeclString(&init_localization, "initLocalization(locBlk: instance, [curLang: string]): null");
  return modules->addNativeModule("tamro.localize", exports);
}
} // namespace bindnivlo
