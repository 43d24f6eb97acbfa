/*
 * Produces the WebSocket answer in two separate steps. take_project_status copies the states,
 * figures and peers out of the downloader's objects, and project_status_json builds the text from
 * those copies alone, so the second step can run on another thread without touching the
 * downloader.
 */
#include "statusJson.h"
#include "statWebServer.h"
#include <json/json.h>
#include <stdio.h>

namespace
{
void take_peers(const IZovix2DownloaderProject &project, ProjectStatus &out)
{
  // Null means no peers. A list that was given must go back through its own free(), after the
  // entries are copied.
  IZovix2DownloaderPeers *list = project.getPeersInfo();
  if (!list)
    return;
  const unsigned count = list->count();
  for (unsigned i = 0; i < count; i++)
    if (const Zovix2DownloaderPeerInfo *peer = list->at(i))
    {
      out.peers.push_back(*peer);
      // The texts are fixed arrays of the downloader: each stays ended in the copy.
      out.peers.back().address[sizeof(peer->address) - 1] = 0;
      out.peers.back().client[sizeof(peer->client) - 1] = 0;
    }
  list->free();
}

// Joins the words whose flag is set, each with its trailing space: tracker, PEX and resume data
// give "TRACKER PEX RESUMED ".
std::string words(std::initializer_list<std::pair<bool, const char *>> flags)
{
  std::string text;
  for (const auto &f : flags)
    if (f.first)
      text += f.second;
  return text;
}

const char *protocol(int kind)
{
  switch (kind)
  {
    case 0: return "TCP";
    case 1: return "UTP";
    case 2: return "HTTP BEP19";
    case 3: return "HTTP BEP17";
    default: return "";
  }
}

Json::Value peer_json(const Zovix2DownloaderPeerInfo &p)
{
  Json::Value v(Json::objectValue);
  v["peer_download_speed"] = p.downloadSpeed;
  v["peer_upload_speed"] = p.uploadSpeed;
  char ip[64];
  snprintf(ip, sizeof(ip), "%s:%d", p.address, int(p.port));
  v["peer_ip"] = ip;
  v["peer_downloaded"] = Json::UInt64(p.totalDownloaded);
  v["peer_uploaded"] = Json::UInt64(p.totalUploaded);
  v["peer_source"] = words({{p.fromTracker, "TRACKER "}, {p.fromDht, "DHT "}, {p.fromPex, "PEX "}, {p.fromLsd, "LSD "},
    {p.fromResumeData, "RESUMED "}});
  v["peer_state"] = words({{!p.choked, "UNCHOKED "}, {!p.remoteChoked, "R-UNCHOKED "}, {!p.localConnection, "INCOMING "},
    {p.handshake, "HANDSHAKE "}, {p.connecting, "CONNECTING "}, {p.queued, "QUEUED "}, {p.onParole, "ON-PAROLE "},
    {p.seed, "SEED "}, {p.snubbed, "SNUBBED "}, {p.holepunched, "NAT "}});
  v["peer_protocol"] = protocol(p.connectionKind);
  v["peer_failcount"] = p.failCount;
  v["peer_client"] = p.client;
  v["peer_send_quota"] = p.sendQuota;
  v["peer_download_rate_peak"] = p.downloadRatePeak;
  // An established connection opened from here shows its number, even 0. Any other shows "N/A" for
  // 0 and has no member for another value, so a connecting peer with 5 lacks it.
  if (!p.connecting && p.localConnection)
    v["peer_round_trip_time"] = p.rtt;
  else if (p.rtt == 0)
    v["peer_round_trip_time"] = "N/A";
  return v;
}

Json::Value project_json(const ProjectStatus &s)
{
  // jsoncpp keeps an object's members sorted by name, so the order of the assignments below does
  // not show in the text.
  Json::Value v(Json::objectValue);
  char name[64];
  v["state"] = StatWebServer::zvloadStateToString(s.state, name, sizeof(name));
  // A project being checked is reported by its state alone, although its figures and peers were
  // copied too.
  if (s.state == IZovix2DownloaderProject::ZV2_STATE_CHECKING)
    return v;
  const Zovix2DownloaderNetStatus &n = s.net;
  v["progress"] = double(n.progress);
  v["project_size"] = Json::UInt64(n.torrentSize);
  v["wanted"] = Json::UInt64(n.total);
  v["downloaded"] = Json::UInt64(n.downloaded);
  v["to_download"] = Json::UInt64(n.rest);
  v["uploaded"] = Json::UInt64(n.uploaded);
  v["upload_speed"] = Json::UInt64(n.uploadSpeed);
  v["p2p_download_speed"] = Json::UInt64(n.p2pSpeed);
  v["http_download_speed"] = Json::UInt64(n.webSpeed);
  v["p2p_peers_available"] = Json::UInt(n.p2pPeers);
  v["http_peers_available"] = Json::UInt(n.webSeeds);
  // Counts the copied peers, while total_peers_used is the downloader's own figure; the two may
  // differ, as 5 and 2 do in the tests.
  v["total_peers"] = Json::UInt(s.peers.size());
  v["total_peers_used"] = Json::UInt(n.numPeers);
  v["active_time"] = Json::UInt64(n.activeTime);
  v["finished_time"] = Json::UInt64(n.finishedTime);
  // -1 when there is no rate: signed, so that it does not read as 2^64 - 1.
  v["eta"] = Json::Int64(n.eta);
  // Without peers the member is left out instead of being an empty array.
  if (!s.peers.empty())
  {
    Json::Value peers(Json::arrayValue);
    for (const Zovix2DownloaderPeerInfo &p : s.peers)
      peers.append(peer_json(p));
    v["peers"] = peers;
  }
  return v;
}
} // namespace

bool take_project_status(IStatProjects &projects, std::vector<ProjectStatus> &out)
{
  out.clear();
  for (const IZovix2DownloaderProject *project : projects.downloaderProjects())
  {
    // One missing project ends the whole snapshot; out then holds just the projects before it and
    // must not be reported.
    if (!project)
      return false;
    ProjectStatus s;
    s.state = project->getState();
    take_peers(*project, s);
    // Drops whatever a failed call left behind, so that the project is reported with zero figures.
    if (!project->getNetStatus(&s.net))
      s.net = Zovix2DownloaderNetStatus{};
    out.push_back(std::move(s));
  }
  return true;
}

std::string project_status_json(const std::vector<ProjectStatus> &projects)
{
  Json::Value root(Json::arrayValue);
  for (const ProjectStatus &s : projects)
    root.append(project_json(s));
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  return Json::writeString(writer, root);
}
