/*
 * Opens the HTML engine's shared library, asks its entry function for the API table and publishes
 * the table only after its version matches. A failed attempt publishes nothing, so callers must
 * handle null.
 */
#include "sciterLoader.h"
#include <sciterSdk.h>
#include <zovix2/zv_fs.h>
#include <dlfcn.h>
#include <stdio.h>

const HtmlEngineApi *load_sciter_engine()
{
  if (const HtmlEngineApi *loaded = sciter::api())
    return loaded;
  const ZvPath beside = ZvPath::combine(ZvFs::getCurrentExePath().base(), HTML_ENGINE_LIBRARY);
  // RTLD_NOW resolves the symbols here, so an unresolved one fails the load instead of a later
  // call.
  void *lib = dlopen(beside.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!lib)
    lib = dlopen(HTML_ENGINE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  if (!lib)
  {
    const char *err = dlerror();
    fprintf(stderr, "Couldn't load %s: %s\n", HTML_ENGINE_LIBRARY, err ? err : "not found");
    return nullptr;
  }
  auto *entry = reinterpret_cast<HtmlEngineEntry *>(dlsym(lib, "SciterAPI"));
  if (!entry)
  {
    fprintf(stderr, "Couldn't find SciterAPI in %s\n", HTML_ENGINE_LIBRARY);
    return nullptr;
  }
  const HtmlEngineApi *table = entry();
  // The message shows a missing table as version 0.
  if (!table || table->version != HTML_ENGINE_API_VERSION)
  {
    fprintf(stderr, "%s has API version %u, this launcher needs %u\n", HTML_ENGINE_LIBRARY,
      table ? table->version : 0u, HTML_ENGINE_API_VERSION);
    return nullptr;
  }
  // The library stays loaded for the rest of the process.
  sciter::set_api(table);
  return table;
}
