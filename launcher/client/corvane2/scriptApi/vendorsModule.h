// The script module "launcher.vendors": whether the launcher runs under Steam and with which application id;
// the Epic Games functions answer false or "" and only keep what they are given.
#pragma once
#include <stdint.h>

class SqModules;

void register_launcher_vendors_module(SqModules *modules);

// The number after the first "SteamAppId=" entry of the environment (strtol, base 10), 0 without one.
int32_t get_steam_appid();
