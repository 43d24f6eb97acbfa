// The BitTorrent session of the downloader: created by the first download with the downloader's settings.
#include "zvd_loader.h"
#include "zvd_diskIo.h"
#include "zvd_floodGuard.h"
#include <zovix2/zv_debug.h>
#include <libtorrent/extensions/smart_ban.hpp>
#include <libtorrent/extensions/ut_metadata.hpp>
#include <libtorrent/extensions/ut_pex.hpp>
#include <libtorrent/alert.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/session_params.hpp>
#include <stdio.h>

namespace lt = libtorrent;
using sp = lt::settings_pack;

// libtorrent's error, peer, storage, tracker, status and performance-warning categories and bit 0x400000.
static constexpr int ZVD_ALERT_MASK = 4194907;

void init_lt_settings_int(sp &pack, const LtSettingInt *rows, size_t count)
{
  for (size_t i = 0; i < count; i++)
    pack.set_int(rows[i].id, rows[i].value);
}

void init_lt_settings_bool(sp &pack, const LtSettingBool *rows, size_t count)
{
  for (size_t i = 0; i < count; i++)
    pack.set_bool(rows[i].id, rows[i].value);
}

void ZvdLoader::silentLimits(sp &pack) const
{
  if (silentMode)
  {
    pack.set_int(sp::connections_limit, int(silentConnections));
    guardSettings->connectionsLimit = int(silentConnections);
    pack.set_int(sp::download_rate_limit, int(silentDownloadLimit ? silentDownloadLimit : downloadLimit));
  }
  else
  {
    pack.set_int(sp::connections_limit, 50);
    guardSettings->connectionsLimit = 50;
    pack.set_int(sp::download_rate_limit, int(downloadLimit));
  }
}

void ZvdLoader::encryptionSettings(sp &pack) const
{
  pack.set_int(sp::out_enc_policy, outgoingEncryption ? sp::pe_forced : sp::pe_enabled);
  pack.set_int(sp::in_enc_policy, incomingEncryption ? sp::pe_forced : sp::pe_enabled);
  pack.set_int(sp::allowed_enc_level, encryptionLevel);
  pack.set_bool(sp::prefer_rc4, preferRc4);
}

void ZvdLoader::dhtSettings(sp &pack) const
{
  pack.set_bool(sp::enable_dht, dht);
  if (dht)
  {
    char nodes[300];
    snprintf(nodes, sizeof(nodes), "%s:%d", dhtRouter.c_str(), ZVD_DHT_ROUTER_PORT);
    pack.set_str(sp::dht_bootstrap_nodes, nodes);
  }
}

void ZvdLoader::apply(const sp &pack)
{
  // The session may be made by a project's first download on another thread at this moment.
  lt::session *s = nullptr;
  {
    std::lock_guard<std::mutex> guard(sessionMutex);
    s = session;
  }
  if (s)
    s->apply_settings(pack);
}

bool ZvdLoader::hasSession() const
{
  std::lock_guard<std::mutex> guard(sessionMutex);
  return session != nullptr;
}

lt::session *ZvdLoader::getSession()
{
  // Two projects may start their first downloads at the same moment: one of them creates the session.
  std::lock_guard<std::mutex> guard(sessionMutex);
  if (session)
    return session;

  sp pack;
  char agent[64];
  snprintf(agent, sizeof(agent), "zvload/4.0.%d.%d", 1, 1);
  pack.set_str(sp::user_agent, agent);
  const LtSettingInt ints[] = {
    {sp::mixed_mode_algorithm, sp::prefer_tcp},
    {sp::urlseed_wait_retry, 128},
    {sp::torrent_connect_boost, 16},
    {sp::peer_timeout, 90},
    {sp::peer_connect_timeout, 10},
    {sp::inactivity_timeout, 60},
    {sp::suggest_mode, sp::suggest_read_cache},
    {sp::handshake_timeout, ZVD_HANDSHAKE_TIMEOUT},
    {sp::send_buffer_low_watermark, ZVD_SEND_BUFFER_LOW_WATERMARK},
    {sp::send_buffer_watermark, ZVD_SEND_BUFFER_WATERMARK},
    {sp::send_buffer_watermark_factor, 100},
    {sp::seed_choking_algorithm, sp::fastest_upload},
    {sp::connection_speed, 10},
    {sp::max_http_recv_buffer_size, 8388608},
    {sp::max_suggest_pieces, 15},
    {sp::dht_announce_interval, 600},
    {sp::unchoke_slots_limit, 16},
    {sp::connections_slack, 15},
    {sp::alert_queue_size, 10000},
    {sp::max_allowed_in_request_queue, ZVD_REQUEST_QUEUE},
    // libtorrent reads all that a peer's socket holds into the connection's receive buffer before it parses
    // it: with the kernel's autotuning (tcp_rmem up to 6-32 MiB) a peer that floods small messages grows that
    // buffer by tens of MB before a second has passed and the flood guard looks. 2 MiB (the kernel doubles it)
    // still lets one connection carry about 40 MB/s at 50 ms of round trip.
    {sp::recv_socket_buffer_size, 2097152},
    {sp::upload_rate_limit, int(uploadLimit)},
  };
  init_lt_settings_int(pack, ints, sizeof(ints) / sizeof(ints[0]));
  const LtSettingBool bools[] = {
    {sp::announce_to_all_tiers, true},
    {sp::announce_to_all_trackers, true},
    {sp::anonymous_mode, false},
    {sp::strict_end_game_mode, false},
    {sp::enable_outgoing_utp, utp},
    {sp::enable_incoming_utp, utp},
    // Peers are told apart by address and port: otherwise the torrent keeps one entry an address, and of two
    // peers added on one host only the last one handed over is ever tried.
    {sp::allow_multiple_connections_per_ip, true},
    // An HTTP seed is the maker's own server: a piece that fails its hash because a peer poisoned it must not
    // ban the seed that filled its other blocks. Smart ban still finds the peer whose blocks were wrong.
    {sp::ban_web_seeds, false},
  };
  init_lt_settings_bool(pack, bools, sizeof(bools) / sizeof(bools[0]));
  silentLimits(pack);
  encryptionSettings(pack);
  // The downloads live on the state, piece, storage, error and tracker alerts, whatever the base mask says.
  const lt::alert_category_t needed = lt::alert_category::status | lt::alert_category::piece_progress |
    lt::alert_category::storage | lt::alert_category::error | lt::alert_category::tracker;
  pack.set_int(sp::alert_mask, int(lt::alert_category_t(unsigned(ZVD_ALERT_MASK)) | needed));

  char listen[300];
  snprintf(listen, sizeof(listen), "%s:%u", listenAddress.c_str(), unsigned(portFrom));
  pack.set_str(sp::listen_interfaces, listen);
  pack.set_int(sp::max_retry_port_bind, portTo > portFrom ? portTo - portFrom : 0);
  dhtSettings(pack);
  pack.set_bool(sp::enable_lsd, lsd);
  pack.set_bool(sp::enable_upnp, portMapping);
  pack.set_bool(sp::enable_natpmp, portMapping);

  lt::session_params params(std::move(pack));
  // The defaults would add the exchange extensions whatever the switches say.
  params.extensions.clear();
  params.disk_io_constructor = zvd_disk_io_constructor(diskRegistry);
  session = new lt::session(std::move(params));
  // First, so that it counts every message before another extension answers it.
  session->add_extension(zvd_flood_guard(guardSettings));
  if (peerExchange)
    session->add_extension(&lt::create_ut_pex_plugin);
  if (torrentExchange)
    session->add_extension(&lt::create_ut_metadata_plugin);
  session->add_extension(&lt::create_smart_ban_plugin);
  startTime = zvd_mono_ms();
  return session;
}
