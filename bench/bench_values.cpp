// The SDK's JSON reader and writer against RapidJSON and jsoncpp on a 10 MB document, and its bencode
// reader against libtorrent's bdecode on a 50 MB manifest.
#include "bench_ratio.h"
#include <zovix2/zv_bencode.h>
#include <zovix2/zv_json.h>
#include <benchmark/benchmark.h>
#include <jsoncpp/json/json.h>
#include <libtorrent/bdecode.hpp>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <memory>
#include <stdio.h>
#include <sys/resource.h>

namespace
{
// About 10 MB of records: strings (some with escapes and UTF-8), integers, bools and nested containers.
const zv::string &json_text()
{
  static const zv::string text = [] {
    ZvJsoner j;
    ZvParserVal::Array records;
    for (int k = 0; records.size() < 40000; ++k)
    {
      ZvParserVal r;
      char buf[64];
      snprintf(buf, sizeof(buf), "item-%d", k);
      r.at("name").assign(zv::string(buf));
      r.at("id").assign((int64_t)k * 7919);
      r.at("price").assign((int64_t)(k % 1000) * 100 + 99);
      r.at("active").assign(k % 3 != 0);
      r.at("description").assign(zv::string("A \"quoted\" text with a path a/b/c,\ta tab and caf\xC3\xA9 n") + buf);
      ZvParserVal::Array tags;
      for (int t = 0; t < 5; ++t)
      {
        tags.emplace_back();
        tags.back().assign(zv::string("tag") + std::to_string((k + t) % 97));
      }
      r.at("tags").assign(tags);
      r.at("owner").at("login").assign(zv::string("user") + std::to_string(k % 5000));
      r.at("owner").at("level").assign((int64_t)(k % 60));
      records.push_back(std::move(r));
    }
    j.root.at("records").assign(records);
    j.root.at("total").assign((int64_t)records.size());
    zv::string out;
    j.save(out);
    return out;
  }();
  return text;
}

void set_bytes(benchmark::State &st, size_t n) { st.SetBytesProcessed((int64_t)st.iterations() * (int64_t)n); }

// Minor page faults of the process so far: first touches of memory the heap took from the system.
long minor_faults()
{
  rusage u;
  getrusage(RUSAGE_SELF, &u);
  return u.ru_minflt;
}
void count_faults(benchmark::State &st, long before)
{
  st.counters["faults"] = benchmark::Counter((double)(minor_faults() - before) / (double)st.iterations());
}

void BM_JsonRead_Zovix(benchmark::State &st)
{
  const zv::string &text = json_text();
  const long faults = minor_faults();
  for (auto _ : st)
  {
    ZvJson json;
    benchmark::DoNotOptimize(json.decode(text));
  }
  count_faults(st, faults);
  set_bytes(st, text.size());
}

void BM_JsonRead_RapidJson(benchmark::State &st)
{
  const zv::string &text = json_text();
  const long faults = minor_faults();
  for (auto _ : st)
  {
    rapidjson::Document doc;
    doc.Parse(text.data(), text.size());
    benchmark::DoNotOptimize(doc.HasParseError());
  }
  count_faults(st, faults);
  set_bytes(st, text.size());
}

void BM_JsonRead_JsonCpp(benchmark::State &st)
{
  const zv::string &text = json_text();
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  for (auto _ : st)
  {
    Json::Value root;
    std::string errors;
    benchmark::DoNotOptimize(reader->parse(text.data(), text.data() + text.size(), &root, &errors));
  }
  set_bytes(st, text.size());
}

void BM_JsonWrite_Zovix(benchmark::State &st)
{
  ZvJsoner j;
  j.decode(json_text());
  size_t n = 0;
  for (auto _ : st)
  {
    zv::string out;
    out.reserve(json_text().size());
    j.save(out);
    n = out.size();
  }
  set_bytes(st, n);
}

void BM_JsonWrite_RapidJson(benchmark::State &st)
{
  rapidjson::Document doc;
  doc.Parse(json_text().data(), json_text().size());
  size_t n = 0;
  for (auto _ : st)
  {
    rapidjson::StringBuffer buf;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buf);
    doc.Accept(writer);
    n = buf.GetSize();
  }
  set_bytes(st, n);
}

void BM_JsonWrite_JsonCpp(benchmark::State &st)
{
  Json::CharReaderBuilder rb;
  std::unique_ptr<Json::CharReader> reader(rb.newCharReader());
  Json::Value root;
  std::string errors;
  reader->parse(json_text().data(), json_text().data() + json_text().size(), &root, &errors);
  Json::StreamWriterBuilder wb;
  wb["indentation"] = "";
  size_t n = 0;
  for (auto _ : st)
    n = Json::writeString(wb, root).size();
  set_bytes(st, n);
}

// About 50 MB of torrent-like manifest: a file list with lengths and paths, and 20-byte piece digests.
const zv::bytes &manifest()
{
  static const zv::bytes data = [] {
    ZvBencoder b;
    ZvParserVal &info = b.root.at("info");
    ZvParserVal::Array files;
    for (int k = 0; k < 300000; ++k)
    {
      ZvParserVal f;
      f.at("length").assign((int64_t)k * 4099 % 100000000);
      ZvParserVal::Array path(3);
      path[0].assign(zv::string("content"));
      path[1].assign(zv::string("pack") + std::to_string(k % 300));
      path[2].assign(zv::string("file_") + std::to_string(k) + ".bin");
      f.at("path").assign(path);
      files.push_back(std::move(f));
    }
    info.at("files").assign(files);
    info.at("name").assign(zv::string("game"));
    info.at("piece length").assign((int64_t)1 << 20);
    zv::string pieces(30u << 20, '\0');
    for (size_t k = 0; k < pieces.size(); ++k)
      pieces[k] = (char)(k * 2654435761u >> 13);
    info.at("pieces").assign(pieces);
    b.root.at("announce").assign(zv::string("http://tracker.invalid/announce"));
    zv::string out;
    b.save(out);
    return zv::bytes(out.begin(), out.end());
  }();
  return data;
}

// The 50 MB reads are timed in the process's steady state. The first reads of our tree grow the heap to hold it
// (about 4,000, 2,400 and 1,500 page faults, a fault costing 10-30 us on this machine, where later reads take
// tens) while the peer's 6 MB of tokens fit at once; so each side reads a few times untimed first, once per
// process, and the timed loop runs long enough to take in the heap's occasional trims (see bench/README.md).
constexpr int BENCODE_WARM_READS = 3;
constexpr double BENCODE_MIN_TIME = 2.0;
#define BENCODE_RUN "/min_time:2.000" // the suffix the minimum time gives the rows' names

template <typename F>
void time_bencode_reads(benchmark::State &st, bool &warmed, F &&read)
{
  const zv::bytes &data = manifest();
  if (!warmed)
    for (int k = 0; k < BENCODE_WARM_READS; ++k)
      read(data);
  warmed = true;
  const long faults = minor_faults();
  for (auto _ : st)
    read(data);
  count_faults(st, faults);
  set_bytes(st, data.size());
}

void BM_BencodeRead_Zovix(benchmark::State &st)
{
  static bool warmed = false;
  time_bencode_reads(st, warmed, [](const zv::bytes &data) {
    ZvBencode b;
    benchmark::DoNotOptimize(b.decode(data));
  });
}

void BM_BencodeReadWithInfoHash_Zovix(benchmark::State &st)
{
  static bool warmed = false;
  time_bencode_reads(st, warmed, [](const zv::bytes &data) {
    ZvBencode b;
    zv::bytes hash;
    benchmark::DoNotOptimize(b.decodeTorrent(data, hash));
  });
}

void BM_BencodeRead_Libtorrent(benchmark::State &st)
{
  static bool warmed = false;
  time_bencode_reads(st, warmed, [](const zv::bytes &data) {
    lt::error_code ec;
    lt::bdecode_node node = lt::bdecode(lt::span<char const>(data.data(), (std::ptrdiff_t)data.size()), ec);
    benchmark::DoNotOptimize(node.type());
  });
}
} // namespace

BENCHMARK(BM_JsonRead_Zovix)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JsonRead_RapidJson)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JsonRead_JsonCpp)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JsonWrite_Zovix)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JsonWrite_RapidJson)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JsonWrite_JsonCpp)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BencodeRead_Zovix)->Unit(benchmark::kMillisecond)->MinTime(BENCODE_MIN_TIME);
BENCHMARK(BM_BencodeReadWithInfoHash_Zovix)->Unit(benchmark::kMillisecond)->MinTime(BENCODE_MIN_TIME);
BENCHMARK(BM_BencodeRead_Libtorrent)->Unit(benchmark::kMillisecond)->MinTime(BENCODE_MIN_TIME);

int main(int argc, char **argv)
{
  return bench_main_with_ratios(argc, argv,
    {{"json_read", "BM_JsonRead_Zovix", "BM_JsonRead_RapidJson"},
      {"json_write", "BM_JsonWrite_Zovix", "BM_JsonWrite_RapidJson"},
      {"bencode_read", "BM_BencodeRead_Zovix" BENCODE_RUN, "BM_BencodeRead_Libtorrent" BENCODE_RUN},
      {"bencode_read_info_hash", "BM_BencodeReadWithInfoHash_Zovix" BENCODE_RUN, "BM_BencodeRead_Libtorrent" BENCODE_RUN}});
}
