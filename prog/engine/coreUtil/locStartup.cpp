// Start-up of localisation from a configuration block, and its shutdown.
#include "locState.h"
#include <debug/tmv_log.h>
#include <ioSys/tmv_dataBlock.h>
#include <osApiWrappers/tmv_platform.h>

using namespace locstate;

namespace
{
// f(file name) for each "file" parameter of cfg's block `name` (none when it is absent), last first when
// `reversed`.
template <typename F>
void for_each_file(const DataBlock &cfg, const char *name, bool reversed, F &&f)
{
  const DataBlock *blk = cfg.getBlockByName(cfg.getNameId(name));
  if (!blk)
    return;
  const int file_id = blk->getNameId("file");
  const int n = blk->paramCount();
  for (int k = 0; k < n; k++)
  {
    const int i = reversed ? n - 1 - k : k;
    if (blk->getParamNameId(uint32_t(i)) == file_id && blk->getParamType(uint32_t(i)) == DataBlock::TYPE_STRING)
      f(blk->getStr(i));
  }
}

// The full table's languages from cfg's "text_translation" block, each with its plural rule.
void set_full_languages(LocalizationTable &t, const DataBlock &cfg)
{
  t.langs.clear();
  t.langPluralFns.clear();
  const DataBlock *blk = cfg.getBlockByName(cfg.getNameId("text_translation"));
  if (!blk)
    return;
  if (const DataBlock *own = blk->getBlockByName(blk->getNameId(get_platform_string_id())))
    blk = own;
  for (int i = 0; i < blk->paramCount(); i++)
  {
    if (blk->getParamType(uint32_t(i)) != DataBlock::TYPE_STRING)
      continue;
    const char *lang = blk->getStr(i);
    // A language named twice keeps its one id, and the rule list stays one rule per id.
    if (t.langs.addNameId(lang) == int(t.langPluralFns.size()))
      t.langPluralFns.push_back(get_plural_form_function_for_lang(lang));
  }
}
} // namespace

bool startup_localization_V2(const DataBlock &cfg, const char *lang, LocKeyDump *dump)
{
  WriteLock lock;
  LocalizationTable &t = *locTable.demandInit();
  // The language may be this thread's copy, which the loads below compute again.
  const SimpleString chosen(lang ? lang : default_lang_locked(cfg));
  const bool reversed = cfg.getBool("reverseLoad", false);
  bool ok = true;
  for_each_file(cfg, "locTable", reversed, [&](const char *file) {
    LocCsvText csv;
    if (!csv.readFile(file) || !t.loadCsvV2ForLang(csv.text(), csv.length(), chosen.str(), dump))
    {
      logerr("can't load localization table from %s", file);
      ok = false;
    }
  });
  t.pluralFn = get_plural_form_function_for_lang(chosen.str());

  const DataBlock *full = cfg.getBlockByName(cfg.getNameId("locTableFull"));
  if (full && full->paramCount())
  {
    set_full_languages(t, cfg);
    for_each_file(cfg, "locTableFull", reversed, [&](const char *file) {
      if (!t.loadCsvFull(file, dump))
      {
        logerr("can't load full localization table from %s", file);
        ok = false;
      }
    });
  }
  return ok;
}

bool startup_localization(const DataBlock &cfg, int langCol, LocKeyDump *dump)
{
  WriteLock lock;
  LocalizationTable &t = *locTable.demandInit();
  bool ok = true;
  for_each_file(cfg, "locTable", false, [&](const char *file) {
    LocCsvText csv;
    if (!csv.readFile(file) || !t.loadCsv(csv.text(), csv.length(), langCol, dump))
    {
      logerr("can't load localization table from %s", file);
      ok = false;
    }
  });
  if (cfg.getBlockByName(cfg.getNameId("locTableFull")))
    logerr("%s block not supported for %s", "locTableFull", "startup_localization");
  return ok;
}

void shutdown_localization()
{
  WriteLock lock;
  locTable.demandDestroy();
  fakeLocKeys.clear();
}
