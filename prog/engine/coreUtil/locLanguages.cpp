// The languages of localisation: the default-language override and what is derived from it, the current
// language in the settings, and the locale codes.
#include "locState.h"
#include <debug/tmv_log.h>
#include <ioSys/tmv_dataBlock.h>
#include <osApiWrappers/tmv_localConv.h>
#include <osApiWrappers/tmv_platform.h>
#include <startup/tmv_settings.h>
#include <string.h>
#include <utility>

using namespace locstate;

namespace
{
// The language last computed on this thread; the language functions return pointers into it.
thread_local SimpleString thread_lang;

const char *keep_for_thread(const char *lang)
{
  thread_lang = lang;
  return thread_lang.str();
}

// The language block of cfg's `name` block: its sub-block named by the platform, else the block itself.
const DataBlock *platform_block(const DataBlock &cfg, const char *name)
{
  const DataBlock *blk = cfg.getBlockByName(cfg.getNameId(name));
  if (!blk)
    return nullptr;
  const DataBlock *own = blk->getBlockByName(blk->getNameId(get_platform_string_id()));
  return own ? own : blk;
}

const struct
{
  const char *lang, *code;
} language_to_locale_code_map[] = {{"Spanish", "es-ES"}, {"English", "en-US"}, {"German", "de-DE"},
  {"French", "fr-FR"}, {"Dutch", "nl-NL"}, {"Portuguese", "pt-PT"}, {"Chinese", "zh-CN"}, {"TChinese", "zh-SG"},
  {"Danish", "da-DK"}, {"Finnish", "fi-FI"}, {"Italian", "it-IT"}, {"Japanese", "ja-JP"}, {"Norwegian", "no-NO"},
  {"Polish", "pl-PL"}, {"Russian", "ru-RU"}, {"Korean", "ko-KR"}, {"Swedish", "sv-SE"}, {"Turkish", "tr-TR"},
  {"HChinese", "zh-CN"}, {"Czech", "cs-CZ"}, {"Ukrainian", "uk-UA"}, {"Serbian", "sr-RS"}, {"Hungarian", "hu-HU"},
  {"Belarusian", "be-BY"}, {"Romanian", "ro-RO"}, {"Hebrew", "he-IL"}, {"Vietnamese", "vi-VN"}, {"Greek", "el-GR"},
  {"Indonesian", "id-ID"}, {"Thai", "th-TH"}, {"Arabic", "ar-SA"}};
} // namespace

bool locstate::override_set_locked() { return !defLangOverride.empty(); }

const char *locstate::override_lang_locked()
{
  const char *over = defLangOverride.str();
  const DataBlock *s = settings();
  const char *alias = s ? blk_string(s->getBlockByName(s->getNameId("langAlias")), over) : nullptr;
  const char *lang = keep_for_thread(alias ? alias : over);
  // An override given in small letters without an alias names the language: "french" is "French".
  if (lang[0] >= 'a' && lang[0] <= 'z' && strcmp(lang, over) == 0)
  {
    char *first = const_cast<char *>(lang);
    *first = char(*first - 'a' + 'A');
  }
  return lang;
}

const char *locstate::default_lang_locked() { return override_set_locked() ? override_lang_locked() : "English"; }

const char *locstate::default_lang_locked(const DataBlock &cfg)
{
  const char *lang = default_lang_locked();
  if (const DataBlock *full = platform_block(cfg, "full_translation"))
  {
    const int lang_id = full->getNameId("lang");
    for (int i = full->findParam(lang_id); i >= 0; i = full->findParam(lang_id, i))
      if (full->getParamType(uint32_t(i)) == DataBlock::TYPE_STRING && dd_stricmp(full->getStr(i), lang) == 0)
        return lang;
  }
  const char *def = blk_string(&cfg, "default_lang");
  return def ? def : "English";
}

const char *get_default_lang()
{
  ReadLock lock;
  return default_lang_locked();
}

const char *get_default_lang(const DataBlock &cfg)
{
  ReadLock lock;
  return default_lang_locked(cfg);
}

void set_default_lang_override(const char *lang)
{
  SimpleString next(lang);
  {
    WriteLock lock;
    defLangOverride = std::move(next);
  }
  // `next` now holds the former override, freed outside the lock.
}

bool is_default_lang_override_set()
{
  ReadLock lock;
  return override_set_locked();
}

const char *get_force_language()
{
  ReadLock lock;
  return override_set_locked() ? override_lang_locked() : "";
}

const char *get_current_language()
{
  ReadLock lock;
  if (override_set_locked())
    return override_lang_locked();
  const char *lang = blk_string(settings(), "language");
  return keep_for_thread(lang ? lang : "English");
}

void set_language_to_settings(const char *lang)
{
  logdbg("settings language by override: %s", lang ? lang : "");
  WriteLock lock;
  get_settings_blk()->setStr("language", lang ? lang : "");
}

const char *language_to_locale_code(const char *lang)
{
  if (lang)
    for (const auto &pair : language_to_locale_code_map)
      if (dd_stricmp(pair.lang, lang) == 0)
        return pair.code;
  return "en-US";
}
