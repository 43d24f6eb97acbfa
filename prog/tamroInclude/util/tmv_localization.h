// Localisation: the texts of the user interface, read from semicolon-separated CSV files into one table per
// process, looked up by key in the current language or in any language of the multi-language ("full") table,
// texts added at run time, missing-key placeholders, plural forms and the language settings.
//
// Every function may be called from any thread. Loads, start-up and shutdown are exclusive; lookups share
// the table. A LocalizedTextEntry handle, like the texts the full-table lookups return, stays valid until
// shutdown_localization (texts added at run time: until clear_rta_localization).
#pragma once
#include <generic/tmv_oaHashNameMap.h>
#include <generic/tmv_span.h>
#include <generic/tmv_vector.h>

class DataBlock;
class MemGeneralLoadCB;

// The handle of one localised text: the address of the NUL-terminated text itself; null means "no text".
struct LocalizedTextEntry;
// Collects the keys that loads read (instead of the table's own list of keys).
struct LocKeyDump;

// Consulted when a CSV row's key is already known; false keeps the text stored before. Null by default.
extern bool (*tmv_on_duplicate_loc_key)(const char *key);

// Loading. A null dump collects the keys in the table itself. True when the whole text was parsed;
// what was stored before a failure stays.
// A header-less CSV, the value column by number (0: the column after the key).
bool load_localization_table_from_csv(MemGeneralLoadCB *stream, int langCol, LocKeyDump *dump);
bool load_localization_table_from_csv(const char *fileName, int langCol, LocKeyDump *dump);
// A CSV with a header row: the column of lang (null: the default language), else of the default language,
// else the first one.
bool load_localization_table_from_csv_V2(MemGeneralLoadCB *stream, const char *lang, LocKeyDump *dump);
bool load_localization_table_from_csv_V2(const char *fileName, const char *lang, LocKeyDump *dump);
// One column of a header-less CSV into caller-owned containers (the table is not touched): each key gets the
// next id of `ids`, col[id] its text (on inimem, the caller's afterwards). False on a duplicate key.
bool load_col_from_csv(const char *fileName, int langCol, OAHashNameMap<false> *ids, tmv::Vector<char *> *col);

LocKeyDump *make_loc_key_dump();
void destroy_loc_key_dump(LocKeyDump *dump);
// The dumped keys that have a text in the current language, with those texts.
void get_all_localization(const LocKeyDump *dump, tmv::Vector<const char *> &keys, tmv::Vector<const char *> &texts);

// Start and end. cfg names the CSV files ("locTable", "locTableFull" with "file" parameters,
// "reverseLoad", "text_translation", "full_translation", "default_lang").
bool startup_localization_V2(const DataBlock &cfg, const char *lang, LocKeyDump *dump);
bool startup_localization(const DataBlock &cfg, int langCol, LocKeyDump *dump);
// Frees the table and the missing-key placeholders; texts added at run time stay.
void shutdown_localization();

// Lookup in the current language: null for a missing key (reported once; the optional form at debug level,
// the silent form not at all).
LocalizedTextEntry *get_localized_text_id(const char *key);
LocalizedTextEntry *get_optional_localized_text_id(const char *key);
LocalizedTextEntry *get_localized_text_id_silent(const char *key);
// The entry's text; "" for a null entry or without a table.
const char *get_localized_text(const LocalizedTextEntry *entry);
bool does_localized_text_exist(const char *key);
// An entry whose text is the key itself; the same entry for the same key until shutdown.
LocalizedTextEntry *get_fake_loc_for_missing_key(const char *key);

// The full table: language ids and texts by language (null when the language or the key is not there).
int getLangId(const char *lang);
const char *getLangById(int id);
const char *get_localized_text_for_lang(const char *key, const char *lang);
const char *get_localized_text_for_lang_id(const char *key, int langId);

// Texts added at run time, for keys that the loaded table lacks; the first text of a key stays.
void add_rta_localized_key_text(const char *key, const char *text);
// Every string parameter: name = key, value = text.
void add_rta_localized_key_text(const DataBlock &blk);
void clear_rta_localization();

// Languages. The texts returned for the override-derived language and for the current language are the
// calling thread's copies, valid until the same thread asks again.
const char *get_default_lang();
const char *get_default_lang(const DataBlock &cfg);
void set_default_lang_override(const char *lang);
bool is_default_lang_override_set();
const char *get_force_language();
const char *get_current_language();
void set_language_to_settings(const char *lang);
const char *language_to_locale_code(const char *lang);

// Plural forms: the form index of n, -1 without a table or a rule.
int get_plural_form_id(int n);
int get_plural_form_id_for_lang(const char *lang, int n);

// The plural rules and the rule of a language name (exact case; null_plural for an unknown name).
typedef int (*PluralFormFunction)(int n);
int indo_europian_plural(int n);
int slavic_plural(int n);
int polish_plural(int n);
int czech_plural(int n);
int romanian_plural(int n);
int arabic_plural(int n);
int null_plural(int n);
PluralFormFunction get_plural_form_function_for_lang(const char *lang);
