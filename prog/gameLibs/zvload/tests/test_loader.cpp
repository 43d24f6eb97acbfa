/*
 * Checks the loader's setters, its peer and project lists and the libtorrent session it builds
 * from them. Values set before the session exists are stored and go into its settings when
 * getSession first creates it; later calls change the running session as well. Each test ends with
 * free(), which also ends the session.
 */
#include "zvd_loader.h"
#include <gtest/gtest.h>
#include <libtorrent/session.hpp>
#include <zvd_callbackPrinter.h>
#include <zvd_ltSeed.h>
#include <zvd_testUtil.h>

namespace lt = libtorrent;
using sp = lt::settings_pack;
using zvdtest::LogCapture;
using zvdtest::TempDir;

using zvdtest::local_loader;

TEST(ZvdLoader, SettersLogAndStore)
{
  LogCapture log;
  ZvdLoader *l = local_loader();
  l->setDownloadLimit(1048576);
  // The rate in brackets is the byte count divided by 1048576, with two decimals; 524288 below
  // gives 0.50.
  EXPECT_TRUE(log.has("Set download limit to 1048576 (1.00 MB/sec)"));
  l->setUploadLimit(524288);
  EXPECT_TRUE(log.has("Set upload limit to 524288 (0.50 MB/sec)"));
  l->setSilentMode(true);
  EXPECT_TRUE(log.has("Silent mode on"));
  l->enableStatsd(nullptr);
  EXPECT_TRUE(log.has("Enabled statsd in zvload"));
  l->setBalancerFirstForeignCheckTimeout(0);
  // Zero is not stored as a timeout: it falls back to 60.
  EXPECT_EQ(l->getBalancerFirstForeignCheckTimeout(), 60u);
  l->setBalancerFirstForeignCheckTimeout(5);
  EXPECT_EQ(l->getBalancerFirstForeignCheckTimeout(), 5u);

  // A null and a repeated address between valid ones: three entries leave one tracker, and setting
  // the same address again does not add another.
  const char *urls[] = {"http://t/announce", nullptr, "http://t/announce"};
  l->setTrackers(urls, 3);
  l->setTrackers(urls, 1);
  EXPECT_EQ(l->getTrackers(ZvdLoader::TRACKERS_GLOBAL).size(), 1u);
  EXPECT_TRUE(l->getTrackers(ZvdLoader::TRACKERS_LOCAL).empty());
  l->setSeedTrackers(urls, 1);
  EXPECT_EQ(l->getTrackers(ZvdLoader::TRACKERS_SEEDER).size(), 1u);
  // A null array with a count above zero must be accepted without being read.
  l->setTrackers(nullptr, 4);

  l->addHttpSeed(nullptr, 1);
  l->addHttpSeed("", 1);
  l->addHttpSeed("http://seed/", 2);
  l->forceHttpSeed("http://forced/");
  l->addHighbandHttpSeed("http://high/");
  // The null and the empty address are dropped. The other three keep the order in which they were
  // added, whatever their tier: 2 as given, -1 for the forced one and 0 for the high-bandwidth
  // one.
  ASSERT_EQ(l->getHttpSeeds().size(), 3u);
  EXPECT_EQ(l->getHttpSeeds().tierOf(0), 2);
  EXPECT_EQ(l->getHttpSeeds().tierOf(1), -1);
  EXPECT_EQ(l->getHttpSeeds().tierOf(2), 0);
  l->free();
}

TEST(ZvdLoader, AddPeerResolvesOrIgnores)
{
  ZvdLoader *l = local_loader();
  l->addPeer("127.0.0.1", 6000);
  l->addPeer("localhost", 6001);
  l->addPeer("no-such-host.invalid", 6002);
  l->addPeer(nullptr, 1);
  // Two of the four remain: names under ".invalid" are reserved and do not resolve, and the null
  // host is ignored.
  ASSERT_EQ(l->getPeers().size(), 2u);
  EXPECT_EQ(l->getPeers().begin()->address().to_string(), "127.0.0.1");
  l->free();
}

TEST(ZvdLoader, RegisterProject)
{
  TempDir dir;
  ZvdLoader *l = local_loader();
  ZvdCallbackPrinter cb;
  // A null or empty name, a null or empty folder and a null callback are each refused, and none of
  // these attempts reaches the callback object.
  EXPECT_EQ(l->registerProject(nullptr, dir.path.c_str(), &cb), nullptr);
  EXPECT_EQ(l->registerProject("", dir.path.c_str(), &cb), nullptr);
  EXPECT_EQ(l->registerProject("p", nullptr, &cb), nullptr);
  EXPECT_EQ(l->registerProject("p", "", &cb), nullptr);
  EXPECT_EQ(l->registerProject("p", dir.path.c_str(), nullptr), nullptr);
  EXPECT_TRUE(cb.lines().empty());

  IZovix2DownloaderProject *p = l->registerProject("game", dir.path.c_str(), &cb);
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(cb.lines().size(), 1u); // before registerProject returned
  EXPECT_EQ(cb.lines()[0], "onProjectState 0 0");
  EXPECT_EQ(cb.usePollCalls(), 1u);
  ZvdCallbackPrinter other;
  // The same name and folder give back the project that exists. The new callback object is not
  // attached to it and hears nothing, so a caller must not count on events there.
  EXPECT_EQ(l->registerProject("game", dir.path.c_str(), &other), p);
  EXPECT_EQ(other.usePollCalls(), 0u);
  EXPECT_TRUE(other.lines().empty());
  EXPECT_STREQ(p->getZvpPath(), (dir / "game.zvp").c_str());
  // Another name in the same folder is a project of its own.
  EXPECT_NE(l->registerProject("game2", dir.path.c_str(), &cb), p);
  EXPECT_EQ(l->projectCount(), 2u);
  l->free();
}

TEST(ZvdLoader, SessionFromTheSettings)
{
  ZvdLoader *l = local_loader();
  l->setUploadLimit(1000);
  l->setDownloadLimit(500000);
  l->setSilentMode(true);
  l->setOutcomingEncryption(true);
  l->setEncryptionLevel(2);
  l->setUTP(false);
  // The sevens show whether the structure is touched: without a session getStats returns false,
  // leaves the values alone and does not create a session just to answer.
  Zovix2DownloaderStats st = {7, 7, 7};
  EXPECT_FALSE(l->getStats(&st));
  EXPECT_EQ(st.downloaded, 7);
  EXPECT_FALSE(l->hasSession());

  lt::session *s = l->getSession();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(l->getSession(), s);
  // This is a copy of the settings at this moment, so the checks after later setter calls ask the
  // session again.
  const sp pack = s->get_settings();
  EXPECT_EQ(pack.get_str(sp::user_agent), "zvload/4.0.1.1");
  struct IntCase
  {
    int id, value;
  } ints[] = {
    {sp::mixed_mode_algorithm, 0}, {sp::urlseed_wait_retry, 128}, {sp::torrent_connect_boost, 16},
    {sp::peer_timeout, 90}, {sp::peer_connect_timeout, 10}, {sp::inactivity_timeout, 60}, {sp::suggest_mode, 1},
    {sp::handshake_timeout, 7}, {sp::send_buffer_low_watermark, 2097152}, {sp::send_buffer_watermark, 8388608},
    {sp::send_buffer_watermark_factor, 100}, {sp::seed_choking_algorithm, 1}, {sp::connection_speed, 10},
    {sp::max_http_recv_buffer_size, 8388608}, {sp::max_suggest_pieces, 15}, {sp::dht_announce_interval, 600},
    {sp::unchoke_slots_limit, 16}, {sp::connections_slack, 15}, {sp::alert_queue_size, 10000},
    {sp::max_allowed_in_request_queue, 5000}, {sp::upload_rate_limit, 1000},
    {sp::download_rate_limit, 500000}, {sp::connections_limit, 50}, {sp::out_enc_policy, 0}, {sp::in_enc_policy, 1},
    {sp::allowed_enc_level, 2}, {sp::alert_mask, 4194907}, {sp::file_pool_size, 40},
  };
  for (const IntCase &c : ints)
    EXPECT_EQ(pack.get_int(c.id), c.value) << lt::name_for_setting(c.id);
  EXPECT_TRUE(pack.get_bool(sp::announce_to_all_tiers));
  EXPECT_TRUE(pack.get_bool(sp::announce_to_all_trackers));
  EXPECT_FALSE(pack.get_bool(sp::anonymous_mode));
  EXPECT_FALSE(pack.get_bool(sp::strict_end_game_mode));
  EXPECT_FALSE(pack.get_bool(sp::enable_outgoing_utp));
  EXPECT_FALSE(pack.get_bool(sp::enable_incoming_utp));
  EXPECT_FALSE(pack.get_bool(sp::enable_dht));
  EXPECT_FALSE(pack.get_bool(sp::enable_lsd));
  EXPECT_FALSE(pack.get_bool(sp::enable_upnp));
  EXPECT_FALSE(pack.get_bool(sp::enable_natpmp));
  EXPECT_EQ(pack.get_str(sp::listen_interfaces), "127.0.0.1:0");
  // With a session present the sevens are overwritten by its real totals, which are still zero.
  EXPECT_TRUE(l->getStats(&st));
  EXPECT_EQ(st.downloaded, 0);

  // Applied to the running session.
  l->setSilentModeSettings(100, 7);
  // Silent mode was on already, yet the session started with 50 connections and a 500000 download
  // limit. The new silent values are in force after this call.
  l->setSilentMode(true);
  EXPECT_EQ(s->get_settings().get_int(sp::connections_limit), 7);
  EXPECT_EQ(s->get_settings().get_int(sp::download_rate_limit), 100);
  // Leaving silent mode brings back the normal limits, so the silent values must not overwrite the
  // stored ones.
  l->setSilentMode(false);
  EXPECT_EQ(s->get_settings().get_int(sp::connections_limit), 50);
  EXPECT_EQ(s->get_settings().get_int(sp::download_rate_limit), 500000);
  l->setUTP(true);
  EXPECT_TRUE(s->get_settings().get_bool(sp::enable_incoming_utp));
  l->setIncomingEncryption(true);
  // In libtorrent 0 is the forced policy and 1 the enabled one, so incoming connections now have
  // to be encrypted.
  EXPECT_EQ(s->get_settings().get_int(sp::in_enc_policy), 0);
  l->setPreferRc4(true);
  EXPECT_TRUE(s->get_settings().get_bool(sp::prefer_rc4));
  l->setUploadLimit(2000);
  EXPECT_EQ(s->get_settings().get_int(sp::upload_rate_limit), 2000);

  LogCapture log;
  // The session is deleted together with the loader, so s must not be used after this call.
  l->free();
  EXPECT_TRUE(log.has("Releasing LT session..."));
  EXPECT_TRUE(log.has("LT session deleted"));
}

TEST(ZvdLoader, PortRangeAndDhtRouter)
{
  // Created by the plain factory instead of local_loader, to see the default port range. The
  // settings that keep the session on this machine are therefore made by hand, and before the
  // first getSession.
  ZvdLoader *l = static_cast<ZvdLoader *>(zovix2_create_downloader());
  EXPECT_EQ(l->getPortFrom(), 27032);
  EXPECT_EQ(l->getPortTo(), 27042);
  l->setDHT(true);
  l->setDhtRouter("127.0.0.1");
  l->setLSD(false);
  l->setPortMapping(false);
  l->setListenAddress("127.0.0.1");
  l->setLookupPorts(0, 3);
  const sp pack = l->getSession()->get_settings();
  // The range goes to libtorrent as a first port and a number of retries, here 3 - 0 = 3.
  EXPECT_EQ(pack.get_int(sp::max_retry_port_bind), 3);
  EXPECT_TRUE(pack.get_bool(sp::enable_dht));
  // A router given without a port gets 6881.
  EXPECT_EQ(pack.get_str(sp::dht_bootstrap_nodes), "127.0.0.1:6881");
  l->setDHT(false);
  EXPECT_FALSE(l->getSession()->get_settings().get_bool(sp::enable_dht));
  l->free();
}
