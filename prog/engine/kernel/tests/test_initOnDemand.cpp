/*
 * Checks a holder that makes its object at the first demandInit, hands out the same one afterwards
 * and frees it on request or, if a global flag is set, in its destructor. Counted keeps the number
 * of live objects.
 */
#include <util/tmv_initOnDemand.h>
#include <gtest/gtest.h>

namespace
{
struct Counted
{
  static inline int alive = 0;
  Counted() { alive++; }
  ~Counted() { alive--; }
};
} // namespace

TEST(InitOnDemand, MadeOnceFreedOnDemandAndAtExitOnlyWhenAsked)
{
  const bool prev = g_destroy_init_on_demand_in_dtor;
  Counted *kept;
  {
    InitOnDemand<Counted> h;
    EXPECT_FALSE(h);
    Counted *c = h.demandInit();
    EXPECT_EQ(h.demandInit(), c);
    EXPECT_EQ(h.get(), c);
    EXPECT_EQ(Counted::alive, 1);
    h.demandDestroy();
    EXPECT_FALSE(h);
    EXPECT_EQ(Counted::alive, 0);
    kept = h.demandInit();
    // The flag counts when the holder ends, not when the object is made, so it is set just before
    // the brace.
    g_destroy_init_on_demand_in_dtor = false;
  }
  // The holder's end left the object alone.
  EXPECT_EQ(Counted::alive, 1);
  delete kept;
  {
    InitOnDemand<Counted> h;
    h.demandInit();
    g_destroy_init_on_demand_in_dtor = true;
  }
  EXPECT_EQ(Counted::alive, 0);
  g_destroy_init_on_demand_in_dtor = prev;
}
