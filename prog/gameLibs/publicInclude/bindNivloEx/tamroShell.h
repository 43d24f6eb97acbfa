// The native modules "tamro.shell" (documents, folders and addresses opened with the desktop's handler, or a
// program started, through the engine's shell wrapper) and "tamro.clipboard" (the system clipboard as UTF-8
// text).
#pragma once
#include <string>

class SqModules;

namespace bindnivlo
{
bool register_tamro_shell(SqModules *modules);
bool register_tamro_clipboard(SqModules *modules);
// The wide-character form of UTF-8 text.
std::wstring utf8_to_wstring(const std::string &text);
} // namespace bindnivlo
