// The flood guard's unread budget on its own, over peers whose queues and reading the test sets: peers that read
// are never cut however much they hold, and peers that do not read are cut past half the budget, the largest
// queue first, until the queues are back under it.
#include <zvd_floodGuardState.h>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

using zvd_guard::Clock;
using zvd_guard::GuardState;

namespace
{
constexpr int64_t MIB = 1 << 20;

class FakePeer final : public zvd_guard::IGuardedPeer
{
public:
  FakePeer(int64_t unread, bool reading) : unread(unread), reading(reading) {}
  const libtorrent::address &address() const override { return addr; }
  bool isCut() const override { return !why.empty(); }
  bool isIncoming() const override { return true; }
  Clock::time_point lastActive() const override { return Clock::now(); }
  int64_t unreadBytes() const override { return unread; }
  bool uploadedTo() const override { return true; }
  bool notReading() const override { return !reading; }
  void cutFor(const char *reason, std::chrono::seconds) override { why = reason; }

  const libtorrent::address addr = libtorrent::make_address("127.0.0.9");
  const int64_t unread;
  const bool reading;
  std::string why;
};

struct Case
{
  const char *name;
  std::vector<std::pair<int64_t, bool>> peers; // unread bytes, reading
  std::vector<bool> cut;
};
} // namespace

TEST(GuardBudget, ReadersAreNeverCutAndNonReadersGoLargestFirstPastHalfTheBudget)
{
  const Case cases[] = {
    {"readers past the whole budget", {{12 * MIB, true}, {12 * MIB, true}, {12 * MIB, true}}, {false, false, false}},
    {"non-readers under half the budget", {{6 * MIB, false}, {6 * MIB, false}, {3 * MIB, true}}, {false, false, false}},
    {"the largest non-reader goes first",
      {{2 * MIB, false}, {9 * MIB, false}, {4 * MIB, false}, {8 * MIB, true}}, {false, true, false, false}},
    {"non-readers go until the queues are under half",
      {{5 * MIB, false}, {5 * MIB, false}, {5 * MIB, false}, {5 * MIB, false}, {8 * MIB, true}},
      {true, true, true, false, false}},
    {"readers hold it: only the non-reader goes", {{20 * MIB, true}, {1, false}}, {false, true}},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    auto state = std::make_shared<GuardState>(std::make_shared<ZvdFloodGuardSettings>());
    std::vector<std::shared_ptr<FakePeer>> peers;
    for (const auto &[unread, reading] : c.peers)
    {
      peers.push_back(std::make_shared<FakePeer>(unread, reading));
      state->add(peers.back());
    }
    state->tick(Clock::now());
    for (size_t i = 0; i < peers.size(); ++i)
    {
      EXPECT_EQ(peers[i]->isCut(), c.cut[i]) << "peer " << i << ": " << peers[i]->why;
      if (peers[i]->isCut())
      {
        EXPECT_NE(peers[i]->why.find("unread for 3 seconds"), std::string::npos) << peers[i]->why;
      }
    }
  }
}
