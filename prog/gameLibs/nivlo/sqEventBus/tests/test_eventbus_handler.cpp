// The native event handler runs before a native send walks the bound VMs and
// holds no bus lock, so a handler may bind or unbind a VM on its own thread.
#include "eventbus_fixture.h"
#include <functional>

namespace
{
HSRAVODIZVM unbind_target = nullptr;
SqModules *bind_target = nullptr;

void unbind_handler(const char *, const sqeventbus::JsonVariant &, const char *, bool)
{
  sqeventbus::unbind(unbind_target);
}

void bind_handler(const char *, const sqeventbus::JsonVariant &, const char *, bool)
{
  if (SqModules *m = std::exchange(bind_target, nullptr))
    sqeventbus::bind(m, "late", false, false);
}

// The two native sends, each with the payload 1.
const std::vector<std::pair<const char *, std::function<void()>>> native_sends = {
  {"send_event", [] { sqeventbus::send_event("x", Json::Value(1)); }},
  {"send_event_ex",
    []
    {
      rapidjson::Document d;
      d.Parse("1");
      sqeventbus::send_event_ex("x", std::move(d), {});
    }},
};
} // namespace

TEST_F(EventBusFixture, ANativeHandlerUnbindsItsOwnVm)
{
  for (const auto &[name, send] : native_sends)
  {
    evalSource("eventbus.subscribe(\"x\", @(_) null)", "sub.nut");
    ASSERT_TRUE(sqeventbus::has_listeners("x", nullptr)) << name;
    unbind_target = v;
    sqeventbus::set_native_event_handler(unbind_handler);
    send();
    sqeventbus::set_native_event_handler(nullptr);
    // Unbinding inside a send is the caller's error, reported; the VM is gone
    // before the walk, so nothing is queued for it.
    EXPECT_EQ(takeAsserts(), std::vector<std::string>{"!interlocked_acquire_load(is_in_send)"}) << name;
    EXPECT_FALSE(sqeventbus::has_listeners("x", nullptr)) << name;
    EXPECT_FALSE(sqeventbus::has_pending(v)) << name;
    useMemory({}); // a new manager: the module is registered once per manager
    sqeventbus::bind(&manager(), "ui", false, false);
  }
}

TEST_F(EventBusFixture, ANativeHandlerBindsAnotherVm)
{
  for (const auto &[name, send] : native_sends)
  {
    const SQObjectPtr got =
      evalSource("let got = []\neventbus.subscribe(\"x\", @(p) got.append(p))\nreturn got", "got.nut");
    HSRAVODIZVM b = sq_open(1024);
    sqmtest::MemoryFileAccess files;
    auto mb = std::make_unique<SqModules>(b, &files);
    bind_target = mb.get();
    sqeventbus::set_native_event_handler(bind_handler);
    send();
    sqeventbus::set_native_event_handler(nullptr);
    EXPECT_NE(mb->findNativeModule("eventbus"), nullptr) << name << ": the handler's VM is bound";
    EXPECT_FALSE(sqeventbus::has_pending(b)) << name;
    sqeventbus::process_events(v);
    EXPECT_EQ(render(got), "[1]") << name << ": the send goes on after the handler";
    EXPECT_TRUE(takeAsserts().empty()) << name;
    sqeventbus::unbind(b);
    mb.reset();
    sq_close(b);
    sqeventbus::clear_on_reload(v);
  }
}
