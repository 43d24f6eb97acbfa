// Content delivery of a game: the manifest-master service's trackers, HTTP seeds, balancer speeds and
// silent-mode connections for one project, optionally edited by a script function, applied to the downloader.
#pragma once
#include "zvpmasterFailbackCb.h"
#include <scriptCb.h>
#include <zovix2/zv_json.h>
#include <sqbind/sqbindObject.h>
#include <stdint.h>
#include <set>
#include <string>
#include <vector>

class IZovix2Downloader;

// What an answer asks of the downloader.
struct CdnConfig
{
  struct Seed
  {
    std::string url;
    int32_t tier;
    bool https;
  };
  std::set<std::string> trackers, localTrackers, seedTrackers, highSeeds, forceSeeds;
  std::vector<Seed> seeds;
  int64_t speedMin = 0, speedGood = 0, hbCheck = 0, conn = 0;

  // From a parsed answer whose status is "OK".
  static CdnConfig fromAnswer(const ZvParserVal &answer);
  // The table a script function sees, and the configuration after its edit of that table.
  CdnTable scriptTable(const ZvParserVal &answer) const;
  void takeScriptTable(const CdnTable &table);
  // Setters in their fixed order; empty sets are not passed, numbers are clamped to the unsigned range.
  void apply(IZovix2Downloader &to) const;
};

class SeedsCb : public ZvpmasterFailbackCb
{
public:
  SeedsCb(const std::string &url, const zv::string_map &params, const Sqbind::Object &callback);

  void onFailbackHttpError(const zv::string &, int) override {}
  bool verifyAnswer(const zv::bytes &body) override;
  void onAnswer(const zv::bytes &body) override;

private:
  bool isClosure;
  SqThreadHolder callback;
  ZvJson parser;
};

// setupCDN(folder, name, tag, callback): false for an empty folder or name, or when no request was made.
bool setup_cdn(const char *folder, const char *name, const char *tag, const Sqbind::Object &callback);
