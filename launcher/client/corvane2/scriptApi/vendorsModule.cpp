/*
 * Fills one table with native functions and publishes it to scripts as "launcher.vendors". The
 * Steam application id is read from the process environment afresh on each call. The Epic side is
 * fixed answers plus a setter that copies its arguments into strings of this file.
 */
#include "vendorsModule.h"
#include "steamLoader.h"
#include <sqbind/sqbind.h>
#include <sqmodules/sqmodules.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <unistd.h>

namespace
{
// Kept for an Epic client that this platform does not have; nothing reads them, and the secret is never logged.
std::string epic_app_name, epic_product_id, epic_sandbox_id, epic_deployment_id, epic_cli_id, epic_cli_secret;

void set_epic_api(const char *app, const char *product, const char *sandbox, const char *deployment, const char *client,
  const char *secret)
{
  epic_app_name = app;
  epic_product_id = product;
  epic_sandbox_id = sandbox;
  epic_deployment_id = deployment;
  epic_cli_id = client;
  epic_cli_secret = secret;
}

bool no() { return false; }
const char *get_epic_token() { return ""; }
} // namespace

int32_t get_steam_appid()
{
  // sizeof counts the terminating zero, so one less compares just the prefix: "SteamAppId=480"
  // leaves strtol at "480" and gives 480, and an entry with no digits after the sign gives 0.
  static constexpr char KEY[] = "SteamAppId=";
  for (char **e = environ; e && *e; e++)
    if (strncmp(*e, KEY, sizeof(KEY) - 1) == 0)
      return int32_t(strtol(*e + sizeof(KEY) - 1, nullptr, 10));
  return 0;
}

void register_launcher_vendors_module(SqModules *modules)
{
  Sqbind::Table t(modules->getVM());
  t.Func("is_launched_from_steam", &is_launched_from_steam)
    .Func("get_steam_appid", &get_steam_appid)
    .Func("isLaunchedFromEpic", &no)
    .Func("isEpicLoggedIn", &no)
    .Func("setEpicApi", &set_epic_api)
    .Func("getEpicToken", &get_epic_token);
  modules->addNativeModule("launcher.vendors", t);
}
