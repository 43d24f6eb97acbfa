// The bus's fixture: the fixture VM bound as "ui" (both freeze switches off)
// with the exports of "eventbus" as the table `eventbus` among the names test
// scripts are compiled against, beside `deliver()` (delivers the VM's queue)
// and `native_send(name)` (a native send with no payload and no source). Error
// lines are captured, and each must be claimed through errors(); the VM is
// unbound before the manager goes.
#pragma once
#include <debug/tmv_logCapture.h>
#include <memory>
#include <modules_fixture.h>
#include <nivlo/sqEventBus/sqEventBus.h>
#include <osApiWrappers/tmv_threads.h>
#include <sqbind/sqbind.h>
#include <sqtable.h>
#include <string>

class EventBusFixture : public ModulesFixture
{
protected:
  void SetUp() override
  {
    ModulesFixture::SetUp();
    init_main_thread_id();
    useMemory({});
    sqeventbus::bind(&manager(), "ui", false, freezePayloads());
    const Sqbind::Object *exports = manager().findNativeModule("eventbus");
    ASSERT_NE(exports, nullptr);
    Sqbind::Table names(v);
    names.BindValue("eventbus", -1, *exports);
    HSRAVODIZVM vm = v;
    names.Func("deliver", [vm]() { sqeventbus::process_events(vm); });
    names.Func("native_send", [](const char *name) { sqeventbus::send_event(name, nullptr); });
    SQObjectPtr pos, key, val;
    SQTable *from = _table(names.GetObject());
    for (SQInteger p; (p = from->Next(false, pos, key, val)) >= 0; pos = SQObjectPtr(p))
      _table(bindings())->NewSlot(key, val);
    log = std::make_unique<LogCapture>();
  }
  void TearDown() override
  {
    sqeventbus::unbind(v);
    int total = 0;
    for (const LogCapture::Line &l : log->lines())
      total += l.level == LOGLEVEL_ERR;
    EXPECT_EQ(total, claimed) << "error lines nobody expected";
    log.reset();
    ModulesFixture::TearDown();
  }
  virtual bool freezePayloads() const { return false; }

  // Error lines captured that contain part.
  int errors(const std::string &part)
  {
    int n = 0;
    for (const LogCapture::Line &l : log->lines())
      n += l.level == LOGLEVEL_ERR && l.text.find(part) != std::string::npos;
    claimed += n;
    return n;
  }

  std::unique_ptr<LogCapture> log;
  int claimed = 0;
};
