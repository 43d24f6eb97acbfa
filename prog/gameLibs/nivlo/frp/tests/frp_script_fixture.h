// The script classes' fixture: a module manager with "frp" registered, the VM's graph "test" on the fake
// clock, and the module's exports as the table `frp` among the names scripts are compiled against (they step
// frames with `frp.update_deferred()`). Error lines are captured; each must be claimed through errors(). At
// the end the graph is shut down with `shutdown(true)`, the manager and the VM go, and the graph must have no
// nodes left.
#pragma once
#include "frp_fixture.h"
#include <debug/tmv_logCapture.h>
#include <modules_fixture.h>
#include <nivlo/frp/tmv_frp.h>
#include <osApiWrappers/tmv_miscApi.h>
#include <sqtable.h>

class FrpScriptFixture : public ModulesFixture
{
protected:
  void SetUp() override
  {
    ModulesFixture::SetUp();
    frptest::FakeClock::install();
    useMemory({});
    sqfrp::bind_frp_classes(&manager());
    graph = new sqfrp::ObservablesGraph(v, "test");
    const Sqbind::Object *exports = manager().findNativeModule("frp");
    ASSERT_NE(exports, nullptr);
    _table(bindings())->NewSlot(str("frp"), SQObjectPtr(exports->GetObject()));
    log = std::make_unique<LogCapture>();
    sqfrp::warn_on_deprecated_methods(true);
  }
  void TearDown() override
  {
    graph->shutdown(true);
    EXPECT_EQ(graph->nodeCount(), 0u);
    int total = 0;
    for (const LogCapture::Line &l : log->lines())
      total += l.level == LOGLEVEL_ERR;
    EXPECT_EQ(total, claimed) << "error lines nobody expected";
    log.reset();
    sqfrp::warn_on_deprecated_methods(true);
    ModulesFixture::TearDown();
    EXPECT_EQ(graph->nodeCount(), 0u);
    delete graph;
    frptest::FakeClock::uninstall();
  }

  // Error lines that contain part; each counts as expected.
  int errors(const std::string &part)
  {
    int n = 0;
    for (const LogCapture::Line &l : log->lines())
      n += l.level == LOGLEVEL_ERR && l.text.find(part) != std::string::npos;
    claimed += n;
    return n;
  }

  sqfrp::ObservablesGraph *graph = nullptr;
  std::unique_ptr<LogCapture> log;
  int claimed = 0;
};
