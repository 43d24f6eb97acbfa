// Shared pieces of the patcher's tests: a fixture that resets the patcher's and the file layer's state, and
// the parsed statistics line of a run.
#pragma once
#include <resUpdate.h>
#include <resUpdPacks.h>
#include <resUpdProgressRecorder.h>
#include <resUpdTestFolder.h>
#include <resUpdTestImages.h>
#include <debug/tmv_logCapture.h>
#include <ioSys/tmv_dataBlock.h>
#include <ioSys/tmv_fileIo.h>
#include <osApiWrappers/tmv_files.h>
#include <osApiWrappers/tmv_vromfs.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <string>
#include <vector>

namespace resupdtest
{
class ResUpdTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    DataBlock::fatalOnMissingFile = DataBlock::fatalOnLoadFailed = DataBlock::fatalOnBadVarType =
      DataBlock::fatalOnMissingVar = false;
    reset();
    ASSERT_TRUE(tmp.valid());
  }
  void TearDown() override
  {
    EXPECT_TRUE(vromfs_get_entries_unsafe().empty()) << "a run left an image mounted";
    reset();
  }
  static void reset()
  {
    set_patch_update_game_resources_strategy(PATCH_ALL_PACKS);
    patch_update_game_resources_verbose = 0;
    patch_update_game_resources_max_pack_data_size = 0;
  }

  TmpFolder tmp;
};

// The numbers of the statistics line of the last run in the captured log.
struct RunStats
{
  long long grpTotal = -1, grpReused = -1, grpIdent = -1, dxpTotal = -1, dxpReused = -1, dxpIdent = -1;
  std::string closing;
  bool operator==(const RunStats &o) const
  {
    return grpTotal == o.grpTotal && grpReused == o.grpReused && grpIdent == o.grpIdent && dxpTotal == o.dxpTotal &&
           dxpReused == o.dxpReused && dxpIdent == o.dxpIdent;
  }
};

inline RunStats last_stats(LogCapture &logs)
{
  RunStats s;
  for (const LogCapture::Line &l : logs.lines())
  {
    const char *t = strstr(l.text.c_str(), "GRP (total/reused/ident)");
    const char *d = strstr(l.text.c_str(), "DxP (total/reused/ident)");
    const char *c = strstr(l.text.c_str(), "Download (GRP+DxP=total)");
    if (!t || !d || !c)
      continue;
    sscanf(t, "GRP (total/reused/ident) %lld / %lld / %lld", &s.grpTotal, &s.grpReused, &s.grpIdent);
    sscanf(d, "DxP (total/reused/ident) %lld / %lld / %lld", &s.dxpTotal, &s.dxpReused, &s.dxpIdent);
    const char *nl = strchr(c, '\n');
    s.closing = nl ? std::string(nl + 1) : "";
    while (!s.closing.empty() && (s.closing.front() == ' '))
      s.closing.erase(0, 1);
    while (!s.closing.empty() && (s.closing.back() == '\n' || s.closing.back() == ' '))
      s.closing.pop_back();
  }
  return s;
}

// Loads a pack record from a file: an installed pack (its real length) or, with `as_header`, a header file.
inline bool load_record(GrpBinData &g, const std::string &path, bool as_header = false)
{
  FullFileLoadCB crd(nullptr);
  return crd.open(path.c_str(), DF_READ) && load_grp(g, crd, as_header ? -1 : crd.getTargetDataSize());
}
inline bool load_record(DxpBinData &d, const std::string &path, bool as_header = false)
{
  FullFileLoadCB crd(nullptr);
  return crd.open(path.c_str(), DF_READ) && load_dxp(d, crd, as_header ? -1 : crd.getTargetDataSize());
}

// Bytes that tell where they came from.
inline std::string bytes_of(unsigned seed, size_t n)
{
  std::string s(n, '\0');
  for (size_t i = 0; i < n; i++)
  {
    seed = seed * 1103515245u + 12345u;
    s[i] = char(seed >> 16);
  }
  return s;
}

// Data range of entry j of a GRP pack and of texture j (in sorted order) of a version-3 DxP pack.
struct Range
{
  size_t ofs, size;
};
inline Range grp_entry(const std::string &pack, uint32_t j)
{
  const PackLayout l = grp_layout(pack);
  const uint32_t ofs = get_at<uint32_t>(pack, l.table2Ofs + 12 * j + 4);
  const uint32_t next = j + 1 < l.table2Count ? get_at<uint32_t>(pack, l.table2Ofs + 12 * (j + 1) + 4) : uint32_t(pack.size());
  return {ofs, size_t(next - ofs)};
}
inline Range dxp_tex(const std::string &pack, uint32_t j)
{
  const PackLayout l = dxp_layout(pack);
  return {get_at<uint32_t>(pack, l.table3Ofs + 12 * j + 4), get_at<uint32_t>(pack, l.table3Ofs + 12 * j + 8)};
}
// The zero bytes that follow texture j up to a multiple of 8 when another texture follows.
inline size_t dxp_pad(const std::string &pack, uint32_t j)
{
  const Range r = dxp_tex(pack, j);
  return j + 1 < dxp_layout(pack).table3Count ? (0 - (r.ofs + r.size)) & 7 : 0;
}
inline size_t grp_image_size(const std::string &pack) { return (get_at<uint32_t>(pack, 8) + 31) & ~size_t(15); }
inline size_t dxp_image_size(const std::string &pack) { return 16 + get_at<uint32_t>(pack, 12); }

inline std::string zero_range(std::string s, size_t at, size_t n)
{
  if (at < s.size())
    s.replace(at, std::min(n, s.size() - at), std::min(n, s.size() - at), '\0');
  return s;
}
} // namespace resupdtest
