// launcher_script_bindings OUT: writes the launcher's script bindings (its constants, root names and native
// modules, from a VM bound exactly as the script host binds it) for the script checker's --bindings.
#include "script/scriptHost.h"
#include <hostBindings.h>
#include <sqmodules/sqmodules.h>
#include <startup/tmv_argv.h>
#include <stdio.h>
#include <vector>

int main(int argc, char **argv)
{
  if (argc != 2)
  {
    fprintf(stderr, "usage: launcher_script_bindings OUT\n");
    return 2;
  }
  tsg_init_argv(argc, argv);
  HSRAVODIZVM vm = sq_open(1280);
  bool ok = false;
  {
    SqModules mgr(vm, &script_file_access);
    launcher_script::bind_vm(mgr);
    std::vector<NivloHostModule> modules;
    for (const auto &m : mgr.nativeModules)
      modules.push_back({m.first, m.second.GetObject()});
    if (FILE *out = fopen(tsg_argv[1], "w"))
    {
      ok = nivlo_bindings_write(vm, modules, out);
      ok = fclose(out) == 0 && ok;
    }
    if (!ok)
      fprintf(stderr, "launcher_script_bindings: cannot write '%s'\n", tsg_argv[1]);
    launcher_script::unbind_vm(vm);
  }
  sq_close(vm);
  return ok ? 0 : 1;
}
