// The engine modules' test fixture: the module-manager fixture with the logging modules and "tamro.time"
// registered over one script file, "main".
#pragma once
#include <bindNivloEx/sqbindTamroDebug.h>
#include <bindNivloEx/tamroTime.h>
#include <modules_fixture.h>
#include <string>

class BindNivloFixture : public ModulesFixture
{
protected:
  // A fresh manager over `main` with the modules registered (the logging modules with the console switch).
  SqModules &useMain(const std::string &main, bool consoleOutput = false)
  {
    SqModules &m = useMemory({{"main", main}});
    bindnivlo::sqbind_bind_tamro_logsys(&m, consoleOutput);
    bindnivlo::bind_tamro_time(&m);
    return m;
  }
  // The rendered exports of `main` run so, or "error: " and the message (the VM's error text follows it).
  std::string runMain(const std::string &main, bool consoleOutput = false)
  {
    useMain(main, consoleOutput);
    std::string result = require("main");
    if (result.rfind("error: ", 0) == 0)
      result += "\n" + takeErrors();
    return result;
  }
};
