// The script module "launcher.net": the game's news page, JSON posts to web services (one form the launcher's
// shutdown waits for) and statsd metrics. Its functions are also set in the VM's root table.
#pragma once
#include <sqbind/sqbindObject.h>
#include <string>

class SqModules;

void register_launcher_net_module(SqModules *modules);

// Appends the JSON object of a table's entries, every value (and a key that is no string) as the VM's text of
// it in a JSON string; an empty table writes "{}". Always true.
bool objectToJsonString(const Sqbind::Object &table, std::string &out);
// The post of httpPostJson (async) and httpPostJsonSync: data is a table, an array of tables or JSON text.
bool httpDoPostJson(const Sqbind::Object &url, const Sqbind::Object &data, const Sqbind::Object &callback, bool async);
