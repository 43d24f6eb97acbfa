// Helpers of the vromfs tests: dumps written into strings, a checker that records what it is fed, and
// edits of dump bytes.
#pragma once
#include "../../osApiWrappers/tests/fileTestUtil.h"
#include <hash/tmv_md5.h>
#include <ioSys/tmv_seqIo.h>
#include <ioSys/tmv_zstd.h>
#include <zstd.h>
#include <gtest/gtest.h>
#include <ioSys/tmv_vromfsLoad.h>
#include <ioSys/tmv_vromfsWrite.h>
#include <string.h>
#include <string>
#include <vector>

namespace vromtest
{
using filetest::FileList;

class StringSaveCB : public ISequentialSave
{
public:
  void write(const void *p, int n) override { s.append((const char *)p, size_t(n)); }
  const char *getTargetName() override { return "(string)"; }
  void flush() override {}
  std::string s;
};

// Whole-buffer zstd packing at level 3, with a dictionary when one is given.
inline std::string zstd_pack(const std::string &plain, const ZSTD_CDict *dict = nullptr)
{
  std::string out(zstd_compress_bound(plain.size()), '\0');
  size_t r;
  if (dict)
  {
    ZSTD_CCtx *c = zstd_create_cctx();
    r = zstd_compress_with_dict(c, out.data(), out.size(), plain.data(), plain.size(), dict);
    zstd_destroy_cctx(c);
  }
  else
    r = zstd_compress(out.data(), out.size(), plain.data(), plain.size(), 3);
  EXPECT_FALSE(ZSTD_isError(r));
  out.resize(r);
  return out;
}

// Writer options: packing, "VRFx", directory header with content digests, attribute block.
inline VromfsDumpWriteOptions wopt(VromfsPacking packing, bool ext = false, bool dir = false, bool attrs = false)
{
  VromfsDumpWriteOptions o;
  o.packing = packing;
  o.extHeader = ext;
  o.dirHeader = o.contentDigests = dir;
  o.attributes = attrs;
  return o;
}

inline std::vector<VromfsDumpEntry> entries_of(const FileList &files, const std::vector<uint8_t> &attrs = {})
{
  std::vector<VromfsDumpEntry> e;
  for (size_t i = 0; i < files.size(); i++)
    e.push_back({files[i].first.c_str(), {files[i].second.data(), files[i].second.size()},
      uint8_t(i < attrs.size() ? attrs[i] : 0)});
  return e;
}

inline std::string make_dump(const FileList &files, const VromfsDumpWriteOptions &opt = {},
  const std::vector<uint8_t> &attrs = {})
{
  StringSaveCB out;
  auto e = entries_of(files, attrs);
  EXPECT_TRUE(write_vromfs_dump(out, {e.data(), e.size()}, opt));
  return out.s;
}

template <typename T>
T get(const std::string &s, size_t at)
{
  T v;
  memcpy(&v, s.data() + at, sizeof(T));
  return v;
}
template <typename T>
void set(std::string &s, size_t at, T v)
{
  memcpy(s.data() + at, &v, sizeof(T));
}
// Offset of the body in a dump.
inline size_t body_at(const std::string &d)
{
  return get<uint32_t>(d, 0) == VROMFS_MAGIC_EXT ? 16 + get<uint16_t>(d, 16) : 16;
}
// Recomputes the digest of a stored dump after its body was edited.
inline void refresh_digest(std::string &d)
{
  size_t at = body_at(d), sz = get<uint32_t>(d, 8);
  md5_state_t st;
  md5_init(&st);
  md5_append(&st, d.data() + at, int(sz));
  md5_finish(&st, (unsigned char *)d.data() + at + sz);
}

// Records every run it is fed, in order, and answers as told.
class RecordingChecker : public VromfsSignatureChecker
{
public:
  struct Log
  {
    std::string fed, signature;
    int appends = 0, checks = 0;
    bool destroyed = false;
  };
  static Log &log()
  {
    static Log l;
    return l;
  }
  static inline bool accept = true, allowAbsent = false;
  static inline int refuseAppendNo = -1;

  RecordingChecker() { log() = Log(); }
  ~RecordingChecker() override { log().destroyed = true; }
  bool append(const void *data, int size) override
  {
    log().fed.append((const char *)data, size_t(size));
    return log().appends++ != refuseAppendNo;
  }
  bool checkSignature(const void *sig, int size) override
  {
    log().checks++;
    log().signature.assign((const char *)sig, size_t(size));
    return accept;
  }
  bool allowAbsentSignature() const override { return allowAbsent; }

  static std::unique_ptr<VromfsSignatureChecker> make() { return std::make_unique<RecordingChecker>(); }
  static void reset(bool acc = true, bool absent = false)
  {
    accept = acc;
    allowAbsent = absent;
    refuseAppendNo = -1;
    log() = Log();
  }
};

// Reads a mounted file through the file layer; "<missing>" when it does not open.
inline std::string read_mounted(const char *name)
{
  df_handle h = df_open(name, DF_READ);
  if (!h)
    return "<missing>";
  std::string s;
  char buf[4096];
  for (int n; (n = df_read(h, buf, sizeof(buf))) > 0;)
    s.append(buf, size_t(n));
  df_close(h);
  return s;
}

struct ImageDeleter
{
  void operator()(VirtualRomFsData *fs) const { release_vromfs(fs, nullptr); }
};
using ImagePtr = std::unique_ptr<VirtualRomFsData, ImageDeleter>;
} // namespace vromtest
