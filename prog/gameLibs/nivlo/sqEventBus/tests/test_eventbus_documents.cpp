// Native sends of RapidJSON documents: converted once per VM on the main
// thread, queued as documents from other threads, seen by the native handler.
#include "eventbus_fixture.h"
#include <nivlo/sqmemtrace.h>
#include <sqarray.h>
#include <thread>

namespace
{
// Follows a document along both routes: sent on the main thread it is converted at once into a
// table its subscribers share, and sent from a worker it waits as a document until process_events.
// A recording native handler notes each send as it enters the bus. A separate test checks that
// copy_rjson yields a document independent of its source.
rapidjson::Document sample_doc()
{
  rapidjson::Document d;
  d.Parse("{\"a\": [1, 2], \"s\": \"x\"}");
  return d;
}

std::vector<std::string> handled;
// Notes event/source/s, with "native" for a null source and "?" when the payload is not a document
// holding s, so the first send below gives d/worker/x.
void record_handler(const char *evt, const sqeventbus::JsonVariant &p, const char *source, bool)
{
  const rapidjson::Document *d = std::get_if<rapidjson::Document>(&p);
  handled.push_back(std::string(evt) + "/" + (source ? source : "native") + "/" +
                    (d && d->IsObject() && d->HasMember("s") ? (*d)["s"].GetString() : "?"));
}
} // namespace

TEST_F(EventBusFixture, DocumentsSentOnTheMainThreadAndFromWorkers)
{
  const SQObjectPtr got = evalSource("let got = []\n"
                                     "eventbus.subscribe(\"d\", @(p) got.append(p))\n"
                                     "eventbus.subscribe(\"d\", @(p) got.append(p))\n"
                                     "eventbus.subscribe(\"d\", @(_) got.append(\"filtered\"), \"other\")\n"
                                     "return got",
    "docs.nut");
  handled.clear();
  sqeventbus::set_native_event_handler(record_handler);
  // The setter returns the previous value: before keeps the outer threshold, and 777 must be back
  // after an entry carrying 4096 is delivered.
  const int before = sqmemtrace::set_huge_alloc_threshold(777);
  sqeventbus::send_event_ex("d", sample_doc(), {"worker", 4096});
  // Joined at once, so the two threads never touch handled together and this send is queued after
  // the first.
  std::thread([] { sqeventbus::send_event_ex("d", sample_doc(), {}); }).join();
  EXPECT_TRUE(sqeventbus::has_pending(v));
  sqeventbus::process_events(v);
  sqeventbus::set_native_event_handler(nullptr);
  EXPECT_EQ(sqmemtrace::set_huge_alloc_threshold(before), 777) << "the threshold is restored after delivery";
  const std::string one = "{\"a\": [1, 2], \"s\": \"x\"}";
  // Two sends to two unfiltered subscribers make four entries; the third accepts only "other",
  // which neither send carries.
  EXPECT_EQ(render(got), "[" + one + ", " + one + ", " + one + ", " + one + "]");
  // The subscribers of one send share one converted table.
  SQArray *arr = _array(got);
  ASSERT_EQ(arr->Size(), 4);
  SQObjectPtr e[4];
  for (int i = 0; i < 4; i++)
    e[i] = arr->_values[i];
  EXPECT_EQ(_table(e[0]), _table(e[1]));
  EXPECT_EQ(_table(e[2]), _table(e[3]));
  EXPECT_NE(_table(e[0]), _table(e[2]));
  EXPECT_EQ(handled, (std::vector<std::string>{"d/worker/x", "d/native/x"}));
  EXPECT_TRUE(takeAsserts().empty());
}

TEST_F(EventBusFixture, DocumentsCopiedDeeply)
{
  rapidjson::Document d = sample_doc();
  sqeventbus::JsonVariant copy = sqeventbus::copy_rjson(d);
  // The original is edited in place and by removal, so a copy sharing its storage would show it.
  d["s"].SetString("changed", d.GetAllocator());
  d.RemoveMember("a");
  rapidjson::Document &c = std::get<rapidjson::Document>(copy);
  EXPECT_STREQ(c["s"].GetString(), "x");
  EXPECT_EQ(c["a"].Size(), 2u);
  EXPECT_NE(&c.GetAllocator(), &d.GetAllocator());
}
