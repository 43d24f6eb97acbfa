// The native module "tamro.localize": the engine's localisation for scripts (lookups with fallbacks, named
// parameters and plural forms, loading, languages) and break insertion for Chinese and Japanese text.
#pragma once
#include <sravodiz.h>
#include <stddef.h>

class SqModules;

namespace bindnivlo
{
bool register_tamro_localization_module(SqModules *modules);

// Pushes text with the placeholders of the parameter object at paramsIdx (-1: none) substituted; the key
// at slot 2 when text is null.
SQInteger localize_with_params(HSRAVODIZVM vm, int top, const char *text, int paramsIdx);

// A copy of src (on strmem, NUL-terminated, the caller frees it) with separator inserted where a line may
// break; null for a null or empty src. Input of more than max_break_input_len() bytes gives null too.
char *process_chinese_string(const char *src, wchar_t separator);
char *process_japanese_string(const char *src, wchar_t separator);
size_t max_break_input_len();

// The break rules, exposed for tests.
bool chinese_break_allowed(unsigned prev, unsigned next);
bool japanese_break_allowed(unsigned prev, unsigned next);
} // namespace bindnivlo
