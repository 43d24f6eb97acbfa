// The session's alerts handed to the downloads: one pump pops them and queues what each torrent's download
// needs, as owned copies (an alert dies at the next pop), by the torrent's info-hash.
#pragma once
#include "zvd_lineLimit.h"
#include <zovix2/zv_logHide.h>
#include <zovix2/zv_types.h>
#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/fwd.hpp>
#include <libtorrent/sha1_hash.hpp>
#include <map>
#include <memory>
#include <mutex>

// A URL for the log: user-info and query (tokens) shown as "<hidden>".
inline zv::string zvd_hidden_url(const zv::string &url) { return zv::http_hidden_url(url); }
// A text (an alert's message) with every URL in it shown as zvd_hidden_url shows it.
inline zv::string zvd_hidden_urls_in(const zv::string &text) { return zv::http_hidden_urls_in(text); }

// The storage's file-complete event, queued with the alerts; its piece field is the storage file index.
static constexpr int ZVD_FILE_COMPLETE_ALERT = 10001;

struct ZvdLtEvent
{
  int type = 0;       // libtorrent's alert type, or ZVD_FILE_COMPLETE_ALERT
  int piece = -1;     // piece alerts
  int state = 0;      // state changes: the new state ...
  int prev = 0;       // ... and the previous one
  int errorValue = 0; // file errors
  zv::string text;    // the alert's message
  zv::string file;    // file errors: the file's path
  std::shared_ptr<libtorrent::add_torrent_params> resume; // saved resume data
};

// The session's payload totals as its latest statistics report gave them, and how many reports came.
struct ZvdSessionTotals
{
  int64_t recvPayload = 0;
  int64_t sentPayload = 0;
  uint64_t reports = 0;
};

class ZvdAlertPump
{
public:
  void open(const libtorrent::sha1_hash &infoHash);
  void close(const libtorrent::sha1_hash &infoHash);
  // Pops the session's alerts into the open queues; alerts of no open torrent are only logged.
  void pump(libtorrent::session &session);
  zv::vector<ZvdLtEvent> take(const libtorrent::sha1_hash &infoHash);
  // Queues an event of the downloader's own behind every alert the session posted before it: the session's
  // alerts are popped first. session may be null.
  void post(libtorrent::session *session, const libtorrent::sha1_hash &infoHash, const ZvdLtEvent &e);
  // Asks the session for its statistics and pumps until the report comes, for at most timeoutMs; the totals
  // of the latest report (the older ones when none came in time).
  ZvdSessionTotals sessionTotals(libtorrent::session &session, uint32_t timeoutMs);

private:
  void pumpLocked(libtorrent::session &session);
  // Whether a peer's alert (or an incoming connection's) is logged and queued: a peer's lines of one kind are
  // limited (url seed alerts are the downloader's own seeds and drive it, so they always pass).
  bool admitPeerAlert(libtorrent::alert *a);

  std::mutex mutex;
  std::map<libtorrent::sha1_hash, zv::vector<ZvdLtEvent>> queues;
  ZvdSessionTotals totals;
  ZvdLineLimit peerLines;
  ZvdLineLimit::Clock::time_point peerLinesFlushed;
};
