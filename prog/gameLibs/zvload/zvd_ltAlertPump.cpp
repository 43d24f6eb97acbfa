// The session's alerts popped once and queued by torrent.
#include "zvd_ltAlertPump.h"
#include <zovix2/zv_debug.h>
#include <ctype.h>
#include <libtorrent/alert_types.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/session_stats.hpp>
#include <chrono>
#include <thread>

namespace lt = libtorrent;

// An already open queue keeps its events, since the map's operator[] adds an entry only when the
// key is new. pumpLocked drops the alerts of a torrent without a queue, so the queue must be open
// before those alerts are popped.
void ZvdAlertPump::open(const lt::sha1_hash &infoHash)
{
  std::lock_guard<std::mutex> g(mutex);
  queues[infoHash];
}

// Events not yet taken go with the queue, and later alerts or posts for this info-hash are
// skipped.
void ZvdAlertPump::close(const lt::sha1_hash &infoHash)
{
  std::lock_guard<std::mutex> g(mutex);
  queues.erase(infoHash);
}

// Fields that don't belong to the alert's kind keep their defaults, so piece stays -1 for a state
// change.
static ZvdLtEvent copy_alert(lt::alert *a)
{
  ZvdLtEvent e;
  e.type = a->type();
  e.text = zvd_hidden_urls_in(a->message());
  // An HTTP seed's answer (its status line) is not in the message's error code.
  if (auto *u = lt::alert_cast<lt::url_seed_alert>(a); u && *u->error_message())
    e.text += zv::string(" (") + u->error_message() + ")";
  if (auto *p = lt::alert_cast<lt::piece_finished_alert>(a))
    e.piece = int(p->piece_index);
  else if (auto *h = lt::alert_cast<lt::hash_failed_alert>(a))
    e.piece = int(h->piece_index);
  else if (auto *s = lt::alert_cast<lt::state_changed_alert>(a))
  {
    e.state = int(s->state);
    e.prev = int(s->prev_state);
  }
  else if (auto *r = lt::alert_cast<lt::save_resume_data_alert>(a))
    e.resume = std::make_shared<lt::add_torrent_params>(r->params);
  else if (auto *f = lt::alert_cast<lt::file_error_alert>(a))
  {
    e.errorValue = f->error.value();
    e.file = f->filename();
  }
  else if (auto *fr = lt::alert_cast<lt::fastresume_rejected_alert>(a))
    e.text = fr->error.message();
  return e;
}

void ZvdAlertPump::pump(lt::session &session)
{
  std::lock_guard<std::mutex> g(mutex);
  pumpLocked(session);
}

void ZvdAlertPump::post(lt::session *session, const lt::sha1_hash &infoHash, const ZvdLtEvent &e)
{
  std::lock_guard<std::mutex> g(mutex);
  // The pop and the push below share one hold of the lock, so no other thread's pump can queue
  // alerts between them.
  if (session)
    pumpLocked(*session);
  auto it = queues.find(infoHash);
  if (it != queues.end())
    it->second.push_back(e);
}

// Called with the mutex held, as peerLines is shared. The limit's key is the peer's address
// without its port plus the alert's name, so a peer that reconnects from another port stays under
// the same limit.
bool ZvdAlertPump::admitPeerAlert(lt::alert *a)
{
  lt::address from;
  if (auto *p = dynamic_cast<lt::peer_alert *>(a); p && !lt::alert_cast<lt::url_seed_alert>(a))
    from = p->endpoint.address();
  else if (auto *in = lt::alert_cast<lt::incoming_connection_alert>(a))
    from = lt::tcp::endpoint(in->endpoint).address();
  else
    return true;
  std::string report;
  const bool admitted = peerLines.admit("peer " + from.to_string() + ", " + a->what(), report);
  if (!report.empty())
    ZvDebug::out("LT: %s", report.c_str());
  return admitted;
}

// The caller holds the mutex. The popped pointers die at the next pop_alerts on the session, so
// the loop copies what it queues before the lock is released.
void ZvdAlertPump::pumpLocked(lt::session &session)
{
  std::vector<lt::alert *> alerts;
  session.pop_alerts(&alerts);
  const auto now = ZvdLineLimit::Clock::now();
  if (now - peerLinesFlushed >= std::chrono::seconds(1))
  {
    peerLinesFlushed = now;
    peerLines.flush([](const std::string &line) { ZvDebug::out("LT: %s", line.c_str()); }, now);
  }
  for (lt::alert *a : alerts)
  {
    if (!admitPeerAlert(a))
      continue;
    if (auto *st = lt::alert_cast<lt::session_stats_alert>(a))
    {
      // The index is looked up once and is negative for an unknown metric name; the total is then
      // 0.
      static const int recv = lt::find_metric_idx("net.recv_payload_bytes");
      static const int sent = lt::find_metric_idx("net.sent_payload_bytes");
      const lt::span<const int64_t> values = st->counters();
      totals.recvPayload = recv >= 0 && recv < values.size() ? values[recv] : 0;
      totals.sentPayload = sent >= 0 && sent < values.size() ? values[sent] : 0;
      ++totals.reports;
      continue;
    }
    // torrent_alert is a base class, which alert_cast can't match because it compares the concrete
    // alert type.
    auto *ta = dynamic_cast<lt::torrent_alert *>(a);
    if (!ta)
    {
      if (!(a->category() & lt::alert_category::piece_progress))
        ZvDebug::out("LT: %s", zvd_hidden_urls_in(a->message()).c_str());
      continue;
    }
    // A removed torrent's handle no longer knows its info-hash; the alert carries it.
    auto *removed = lt::alert_cast<lt::torrent_removed_alert>(a);
    auto it = queues.find(removed ? removed->info_hashes.v1 : ta->handle.info_hashes().v1);
    if (it == queues.end())
      continue;
    it->second.push_back(copy_alert(a));
  }
}

// The report may be popped by any thread's pump: the wait watches the shared count, not its own
// pop. A timeout of 0 still pumps once.
ZvdSessionTotals ZvdAlertPump::sessionTotals(lt::session &session, uint32_t timeoutMs)
{
  uint64_t before;
  {
    // Read before the request is posted, so that a report another thread pops right after it still
    // counts as new.
    std::lock_guard<std::mutex> g(mutex);
    before = totals.reports;
  }
  session.post_session_stats();
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;)
  {
    {
      // The torrents' alerts popped here wait in their queues for their downloads.
      std::lock_guard<std::mutex> g(mutex);
      pumpLocked(session);
      if (totals.reports != before || std::chrono::steady_clock::now() >= until)
        return totals;
    }
    // The lock is free during the sleep, so take, post and other pumps can run between two tries.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// Swapping leaves the queue open and empty; an info-hash without a queue gives an empty vector.
zv::vector<ZvdLtEvent> ZvdAlertPump::take(const lt::sha1_hash &infoHash)
{
  std::lock_guard<std::mutex> g(mutex);
  zv::vector<ZvdLtEvent> out;
  auto it = queues.find(infoHash);
  if (it != queues.end())
    out.swap(it->second);
  return out;
}
