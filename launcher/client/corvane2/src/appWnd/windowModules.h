// The window's script modules: "app.window" (exit, caption, carousel frames, message boxes, and the tray and
// minimise functions, which do nothing on Linux) and "launcher.sciter" (element-state constants and the DOM
// functions of AppWindow). The script host registers both with its module manager.
#pragma once

class SqModules;

void register_appwindow_module(SqModules *modules);
void register_launcher_sciter_module(SqModules *modules);
