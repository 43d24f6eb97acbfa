// BLK text parsing and binary loading of one 10 MB configuration, against RapidJSON and jsoncpp parsing the same
// data written as JSON.
#include "bench_ratio.h"
#include <benchmark/benchmark.h>
#include <ioSys/tmv_dataBlockFormats.h>
#include <ioSys/tmv_genIo.h>
#include <jsoncpp/json/json.h>
#include <osApiWrappers/tmv_localConv.h>
#include <rapidjson/document.h>
#include <stdio.h>
#include <string.h>
#include <string>
#include <vector>

namespace
{
// The same items in three encodings: BLK text, JSON text and the binary dump of the tree parsed
// from that BLK text. data() fills it once and the benchmarks only read it.
struct Data
{
  std::string blk, json;
  std::vector<uint8_t> bin;
};

// Collects what saveToStream writes. Seeking does nothing and tell() is the size so far, so this
// suits only a writer that goes straight forward: a patch to an earlier position would land at the
// end.
struct VecSave : IGenSave
{
  std::vector<uint8_t> bytes;
  void write(const void *p, int n) override { bytes.insert(bytes.end(), (const uint8_t *)p, (const uint8_t *)p + n); }
  int tell() override { return int(bytes.size()); }
  void seekto(int) override {}
  void seektoend(int) override {}
  const char *getTargetName() override { return "bench"; }
  void beginBlock() override {}
  void endBlock(unsigned) override {}
  int getBlockLevel() override { return 0; }
  void flush() override {}
};

// Reads from memory it does not own, so the buffer must outlive it.
struct SpanLoad : IGenLoad
{
  const uint8_t *p;
  size_t n, pos = 0;
  SpanLoad(const uint8_t *p_, size_t n_) : p(p_), n(n_) {}
  void read(void *d, int k) override
  {
    // By the time this throws, the short read has copied what was left and moved pos, so the
    // reported offset is the end of the data.
    if (tryRead(d, k) != k)
      throw LoadException("eof", int(pos));
  }
  int tryRead(void *d, int k) override
  {
    // Clamps the request to what is left: with n = 10 and pos = 8, asking for 4 bytes copies 2,
    // leaves pos at 10 and returns 2.
    const size_t m = std::min(size_t(k), n - pos);
    memcpy(d, p + pos, m);
    pos += m;
    return int(m);
  }
  int tell() override { return int(pos); }
  void seekto(int o) override { pos = size_t(o); }
  void seekrel(int o) override { pos += o; }
  const char *getTargetName() override { return "bench"; }
  int64_t getTargetDataSize() override { return int64_t(n); }
  int beginBlock(unsigned *) override { return 0; }
  void endBlock() override {}
  int getBlockLength() override { return 0; }
  int getBlockRest() override { return 0; }
  int getBlockLevel() override { return 0; }
};

const Data &data()
{
  // Built on the first call and kept until exit. The benchmarks call data() ahead of their loops,
  // so this work is not timed.
  static const Data d = [] {
    dd_init_local_conv();
    Data r;
    r.json = "{\"items\":[";
    char buf[512];
    // Ends with the item that brings the BLK text to 10,485,760 bytes or more. The JSON gets the
    // same items, whatever size that makes it.
    for (int i = 0; r.blk.size() < 10u << 20; i++)
    {
      snprintf(buf, sizeof(buf),
        "item{\n  name:t=\"item_%d\"\n  id:i=%d\n  weight:r=%d.25\n  pos:p3=%d.5, 2.5, -3.75\n  enabled:b=%s\n"
        "  color:c=%d, 128, 64, 255\n  tag:t=\"group %d\"\n  sub{ level:i=%d; path:t=\"res/items/%d.dds\" }\n}\n",
        i, i, i % 1000, i % 100, i & 1 ? "yes" : "no", i % 256, i % 50, i % 7, i);
      r.blk += buf;
      // Points and colours become arrays, and yes/no becomes true/false. The comma goes before
      // every item but the first, since JSON allows none after the last.
      snprintf(buf, sizeof(buf),
        "%s{\"name\":\"item_%d\",\"id\":%d,\"weight\":%d.25,\"pos\":[%d.5,2.5,-3.75],\"enabled\":%s,"
        "\"color\":[%d,128,64,255],\"tag\":\"group %d\",\"sub\":{\"level\":%d,\"path\":\"res/items/%d.dds\"}}",
        i ? "," : "", i, i, i % 1000, i % 100, i & 1 ? "true" : "false", i % 256, i % 50, i % 7, i);
      r.json += buf;
    }
    r.json += "]}";
    DataBlock tree;
    tmv::Vector<char> text(r.blk.begin(), r.blk.end());
    // A failure is only reported: the dump below is then made from whatever the tree holds.
    if (!parse_from_text(tree, text, "bench.blk", false, nullptr))
      fprintf(stderr, "bench text does not parse\n");
    VecSave s;
    tree.saveToStream(s);
    r.bin = std::move(s.bytes);
    return r;
  }();
  return d;
}

void BM_BlkParseText(benchmark::State &state)
{
  const Data &d = data();
  for (auto _ : state)
  {
    DataBlock tree;
    // As DataBlock::loadText hands it over: room for the three bytes the parser appends.
    tmv::Vector<char> text;
    text.reserve(uint32_t(d.blk.size()) + 3);
    // The parser changes its text, so each iteration needs a fresh copy, and the time includes
    // making it.
    text.insert(text.end(), d.blk.begin(), d.blk.end());
    benchmark::DoNotOptimize(parse_from_text(tree, text, "bench.blk", false, nullptr));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(d.blk.size()));
}
BENCHMARK(BM_BlkParseText)->Unit(benchmark::kMillisecond);

void BM_BlkLoadBinary(benchmark::State &state)
{
  const Data &d = data();
  for (auto _ : state)
  {
    DataBlock tree;
    // Loading starts at the second byte of the dump. The reader is made anew each time because its
    // position has moved.
    SpanLoad in(d.bin.data() + 1, d.bin.size() - 1);
    benchmark::DoNotOptimize(tree.loadFromBinDump(in, nullptr, false));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(d.bin.size()));
  state.counters["binary_bytes"] = double(d.bin.size());
}
BENCHMARK(BM_BlkLoadBinary)->Unit(benchmark::kMillisecond);

void BM_RapidJsonParse(benchmark::State &state)
{
  const Data &d = data();
  for (auto _ : state)
  {
    rapidjson::Document doc;
    doc.Parse(d.json.c_str(), d.json.size());
    benchmark::DoNotOptimize(doc.HasParseError());
  }
  // Each benchmark counts the bytes of its own format, so compare times across formats, not rates.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(d.json.size()));
}
BENCHMARK(BM_RapidJsonParse)->Unit(benchmark::kMillisecond);

void BM_JsoncppParse(benchmark::State &state)
{
  const Data &d = data();
  Json::CharReaderBuilder builder;
  // Made once and reused, so the time covers parsing but not setting up the reader.
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  for (auto _ : state)
  {
    Json::Value root;
    std::string err;
    benchmark::DoNotOptimize(reader->parse(d.json.data(), d.json.data() + d.json.size(), &root, &err));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(d.json.size()));
}
BENCHMARK(BM_JsoncppParse)->Unit(benchmark::kMillisecond);
} // namespace

int main(int argc, char **argv)
{
  // These strings must match the registered function names; renaming a benchmark means changing
  // them here too.
  return bench_main_with_ratios(argc, argv, {{"blk_text_parse", "BM_BlkParseText", "BM_RapidJsonParse"}});
}
