// The launcher's own script modules, each registered in the module manager by the part that builds it: the
// window's "launcher.sciter" and "app.window", and the launcher API's "launcher.vendors", "launcher.net",
// "launcher.system" (also placed in the root table) and "launcher.zvdownload". Until a part is in the tree
// its registration in scriptLauncherModulesDefault.cpp registers nothing; the part moves it to its sources.
#pragma once

class SqModules;

void register_launcher_sciter_module(SqModules *module_mgr);
void register_appwindow_module(SqModules *module_mgr);
void register_launcher_vendors_module(SqModules *module_mgr);
void register_launcher_net_module(SqModules *module_mgr);
void register_launcher_system_module(SqModules *module_mgr);
void register_launcher_zvdownload_module(SqModules *module_mgr);
