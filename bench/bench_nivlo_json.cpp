// Script JSON on generated documents of about 1 MB and 20 MB (an API-like object tree, a number array, escaped
// and UTF-8 strings, 100 levels of nesting), in MB/s of JSON text: parse_json into the VM beside RapidJSON's
// DOM parse and jsoncpp's CharReader; the zstd reader beside ZSTD_decompress plus parse_json; the writer,
// compact and pretty, beside RapidJSON's Writer/PrettyWriter and jsoncpp's StreamWriter; the zstd writer
// beside compact text plus ZSTD_compress at level 1. Also the kernel's Base64 beside OpenSSL's
// EVP_EncodeBlock/EVP_DecodeBlock, getStr on a 10 MB manifest beside one be_decoden, and a call-heavy script
// with the profiler on beside the same script without it.
#include "bench_ratio.h"
#include <ioSys/tmv_bencode.h>
#include <json/reader.h>
#include <json/writer.h>
#include <memory>
#include <nivlo/nivlo_json/direct_json.h>
#include <nivlo/sqDebugger/scriptProfiler.h>
#include <nivlo/zvpfile_parse/zvpfile_parse.h>
#include <openssl/evp.h>
#include <osApiWrappers/tmv_direct.h>
#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <sqstdlib/sqstdaux.h>
#include <sqstdlib/sqstdblob.h>
#include <sqvm.h>
#include <stdio.h>
#include <string>
#include <unistd.h>
#include <util/tmv_base64.h>
#include <vector>
#include <zstd.h>

namespace
{
// Fills the document by share of target: objects up to 60%, numbers up to 80%, strings up to 100%,
// then the nested array on top. For 1 MiB the first two limits are 629145 and 838860 bytes. Each
// loop checks the size before adding an element, so the result ends slightly above target.
std::string make_document(size_t target)
{
  std::string s = "{\"items\": [";
  // The index gives every object a different id and name, while the .25 makes each price a
  // fraction and every third object, starting with the first, is inactive. The comma is left out
  // only for i = 0.
  for (int i = 0; s.size() < target * 6 / 10; i++)
    s += std::string(i ? "," : "") + "{\"id\": " + std::to_string(i * 7919) + ", \"name\": \"item " +
         std::to_string(i) + "\", \"price\": " + std::to_string(i % 1000) + ".25, \"active\": " +
         (i % 3 ? "true" : "false") + ", \"tags\": [\"a\", \"b\"], \"owner\": null}";
  s += "], \"numbers\": [";
  // Starts at -50000 and steps by 31, so the first 1613 numbers are negative (i = 1612 gives -28)
  // and the next one is 3.
  for (int i = 0; s.size() < target * 8 / 10; i++)
    s += std::string(i ? "," : "") + std::to_string(i * 31 - 50000);
  s += "], \"texts\": [";
  for (int i = 0; s.size() < target; i++)
    s += std::string(i ? "," : "") + "\"line\\n\\t\\\"quoted\\\" \xC3\xA9t\xC3\xA9 \xE2\x82\xAC \\u00e9 " +
         std::to_string(i) + "\"";
  s += "], \"deep\": " + std::string(100, '[') + "1" + std::string(100, ']') + "}";
  return s;
}

// Index 0 is the 1 MiB document and index 1 the 20 MiB one. The benchmarks' first argument is this
// index, and frame[i] is always the compressed form of text[i].
struct Docs
{
  std::string text[2];
  std::string frame[2];
  Docs()
  {
    for (int i = 0; i < 2; i++)
    {
      text[i] = make_document(i ? 20u << 20 : 1u << 20);
      // Sized for zstd's worst case first, then cut to the length ZSTD_compress returns, so that
      // frame.size() is the exact frame length.
      frame[i].resize(ZSTD_compressBound(text[i].size()));
      frame[i].resize(ZSTD_compress(frame[i].data(), frame[i].size(), text[i].data(), text[i].size(), 1));
    }
  }
};

const Docs &docs()
{
  // Built once on first use. The benchmarks fetch it before their timed loops, so generating and
  // compressing the documents is not measured.
  static const Docs d;
  return d;
}

struct Vm
{
  HSRAVODIZVM v = sq_open(1024);
  ~Vm() { sq_close(v); }
};

// A successful parse leaves the document on top of the VM's stack, so the caller has to pop it. A
// failure marks the benchmark as skipped with the parser's message.
void parse_or_fail(HSRAVODIZVM v, const std::string &t, benchmark::State &state)
{
  std::string err;
  if (!parse_json_directly_to_nivlo(v, t.data(), t.data() + t.size(), err))
    state.SkipWithError(err.c_str());
}

void BM_ParseJson(benchmark::State &state)
{
  const std::string &t = docs().text[state.range(0)];
  Vm vm;
  for (auto _ : state)
  {
    parse_or_fail(vm.v, t, state);
    // Without the pop each iteration would leave another document on the stack. Dropping the value
    // is part of the timed work, just as the DOM benchmarks destroy their documents inside the
    // loop.
    sq_poptop(vm.v);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(t.size()));
}
BENCHMARK(BM_ParseJson)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_RapidJsonDom(benchmark::State &state)
{
  const std::string &t = docs().text[state.range(0)];
  for (auto _ : state)
  {
    // Declared inside the loop so that allocating and freeing the DOM is timed, as it is for the
    // script values.
    rapidjson::Document d;
    d.Parse(t.data(), t.size());
    benchmark::DoNotOptimize(d.HasParseError());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(t.size()));
}
BENCHMARK(BM_RapidJsonDom)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_JsoncppRead(benchmark::State &state)
{
  const std::string &t = docs().text[state.range(0)];
  Json::CharReaderBuilder b;
  // The reader is made once and reused, so only parsing and the lifetime of the value are
  // measured.
  std::unique_ptr<Json::CharReader> r(b.newCharReader());
  for (auto _ : state)
  {
    Json::Value v;
    std::string err;
    benchmark::DoNotOptimize(r->parse(t.data(), t.data() + t.size(), &v, &err));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(t.size()));
}
BENCHMARK(BM_JsoncppRead)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_ZstdStreamRead(benchmark::State &state)
{
  const Docs &d = docs();
  Vm vm;
  for (auto _ : state)
  {
    std::string err;
    if (!parse_json_zstd_stream_directly_to_nivlo(vm.v, d.frame[state.range(0)].data(), d.frame[state.range(0)].size(), err))
      state.SkipWithError(err.c_str());
    sq_poptop(vm.v);
  }
  // Counts the uncompressed text and not the frame, so the rate can be compared with
  // BM_ZstdDecompressThenParse and with the plain parsers.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(d.text[state.range(0)].size()));
}
BENCHMARK(BM_ZstdStreamRead)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_ZstdDecompressThenParse(benchmark::State &state)
{
  const Docs &d = docs();
  Vm vm;
  // Allocated before the loop at the full decompressed size. The resize after each decompression
  // yields the same length again, so the peer pays for no allocation of its text buffer per
  // iteration.
  std::string text(d.text[state.range(0)].size(), '\0');
  for (auto _ : state)
  {
    const std::string &f = d.frame[state.range(0)];
    text.resize(ZSTD_decompress(text.data(), text.size(), f.data(), f.size()));
    parse_or_fail(vm.v, text, state);
    sq_poptop(vm.v);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(d.text[state.range(0)].size()));
}
BENCHMARK(BM_ZstdDecompressThenParse)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The document as script values on the VM's stack top.
struct ParsedVm : Vm
{
  // The base class opens the VM before this body runs and closes it on destruction, so the parsed
  // value needs no pop of its own. The write benchmarks address it as index -1.
  explicit ParsedVm(const std::string &t)
  {
    std::string err;
    parse_json_directly_to_nivlo(v, t.data(), t.data() + t.size(), err);
  }
};

void BM_WriteJson(benchmark::State &state)
{
  const std::string &t = docs().text[state.range(0)];
  ParsedVm vm(t);
  size_t n = 0;
  for (auto _ : state)
    n = directly_convert_nivlo_val_to_json_string(vm.v, -1, state.range(1) != 0).size();
  // The rate is based on the text produced in the last pass, not on the input size, because pretty
  // output is longer than the source document.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(n));
}
// The first argument picks the document and the second turns on pretty printing, so
// "BM_WriteJson/1/0" is the 20 MB document written compactly.
BENCHMARK(BM_WriteJson)->Args({0, 0})->Args({1, 0})->Args({0, 1})->Args({1, 1})->Unit(benchmark::kMillisecond);

void BM_RapidJsonWrite(benchmark::State &state)
{
  rapidjson::Document d;
  // Parsed before the loop so that only writing is timed.
  d.Parse(docs().text[state.range(0)].c_str());
  size_t n = 0;
  for (auto _ : state)
  {
    rapidjson::StringBuffer buf;
    if (state.range(1))
    {
      rapidjson::PrettyWriter<rapidjson::StringBuffer> w(buf);
      // RapidJSON indents by four spaces by default; two match the indentation given to jsoncpp,
      // so both peers write pretty text of similar size.
      w.SetIndent(' ', 2);
      d.Accept(w);
    }
    else
    {
      rapidjson::Writer<rapidjson::StringBuffer> w(buf);
      d.Accept(w);
    }
    n = buf.GetSize();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(n));
}
BENCHMARK(BM_RapidJsonWrite)->Args({0, 0})->Args({1, 0})->Args({0, 1})->Args({1, 1})->Unit(benchmark::kMillisecond);

void BM_JsoncppWrite(benchmark::State &state)
{
  const std::string &t = docs().text[state.range(0)];
  Json::Value v;
  Json::CharReaderBuilder rb;
  std::unique_ptr<Json::CharReader> r(rb.newCharReader());
  std::string err;
  r->parse(t.data(), t.data() + t.size(), &v, &err);
  Json::StreamWriterBuilder wb;
  wb["indentation"] = state.range(1) ? "  " : "";
  size_t n = 0;
  for (auto _ : state)
    n = Json::writeString(wb, v).size();
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(n));
}
BENCHMARK(BM_JsoncppWrite)->Args({0, 0})->Args({1, 0})->Args({0, 1})->Args({1, 1})->Unit(benchmark::kMillisecond);

// A sink that discards the compressed output and only adds up its length. It adds rather than
// assigns, so it works however many pieces the writer hands over; user must point to a size_t.
void count_bytes(const void *, size_t size, void *user) { *static_cast<size_t *>(user) += size; }

void BM_WriteZstdJson(benchmark::State &state)
{
  const std::string &t = docs().text[state.range(0)];
  ParsedVm vm(t);
  // Measured once outside the loop: the rate is expressed in compact text bytes, the same measure
  // BM_WriteThenZstdCompress uses, although this path hands over only compressed data.
  const size_t text = directly_convert_nivlo_val_to_json_string(vm.v, -1, false).size();
  for (auto _ : state)
  {
    size_t n = 0;
    directly_convert_nivlo_val_to_zstd_json(vm.v, -1, count_bytes, &n);
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text));
}
BENCHMARK(BM_WriteZstdJson)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_WriteThenZstdCompress(benchmark::State &state)
{
  const std::string &t = docs().text[state.range(0)];
  ParsedVm vm(t);
  size_t text = 0;
  // Kept across iterations, so after the first pass the resize finds enough capacity and the
  // compression buffer is not allocated again.
  std::string out;
  for (auto _ : state)
  {
    const std::string s = directly_convert_nivlo_val_to_json_string(vm.v, -1, false);
    text = s.size();
    out.resize(ZSTD_compressBound(s.size()));
    benchmark::DoNotOptimize(ZSTD_compress(out.data(), out.size(), s.data(), s.size(), 1));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text));
}
BENCHMARK(BM_WriteThenZstdCompress)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

const std::string &random_bytes()
{
  // A linear congruential generator with a fixed seed, so each run encodes the same 8 MiB. The top
  // byte of x is taken because the low bits of such a generator repeat quickly. The arithmetic
  // wraps modulo 2^32: the first step turns 68 into 2024604973, whose top byte is 120.
  static const std::string bytes = [] {
    std::string s(8 << 20, '\0');
    uint32_t x = 68;
    for (char &c : s)
      c = char((x = x * 1103515245 + 12345) >> 24);
    return s;
  }();
  return bytes;
}

void BM_Base64Encode(benchmark::State &state)
{
  const std::string &b = random_bytes();
  for (auto _ : state)
  {
    Base64 enc;
    enc.encode(reinterpret_cast<const unsigned char *>(b.data()), int(b.size()));
    benchmark::DoNotOptimize(enc.length());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(b.size()));
}
BENCHMARK(BM_Base64Encode)->Unit(benchmark::kMillisecond);

void BM_EvpEncodeBlock(benchmark::State &state)
{
  const std::string &b = random_bytes();
  // EVP_EncodeBlock writes four characters for each started group of three bytes, plus a
  // terminating zero. For 8388608 bytes that is 11184812 + 1, and the vector holds 11184814.
  std::vector<unsigned char> out(b.size() * 4 / 3 + 4);
  for (auto _ : state)
    benchmark::DoNotOptimize(
      EVP_EncodeBlock(out.data(), reinterpret_cast<const unsigned char *>(b.data()), int(b.size())));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(b.size()));
}
BENCHMARK(BM_EvpEncodeBlock)->Unit(benchmark::kMillisecond);

// The Base64 text of random_bytes(), made once by the kernel's encoder, so both decoders read the
// same input.
const std::string &random_text()
{
  static const std::string text = [] {
    Base64 enc;
    enc.encode(reinterpret_cast<const unsigned char *>(random_bytes().data()), int(random_bytes().size()));
    return std::string(enc.c_str());
  }();
  return text;
}

void BM_Base64Decode(benchmark::State &state)
{
  const std::string &t = random_text();
  Base64 dec;
  // The text is loaded into the object once, before the loop, so only decoding is timed.
  dec = t.c_str();
  std::vector<unsigned char> out(size_t(dec.decodeLength()) + 1);
  for (auto _ : state)
    benchmark::DoNotOptimize(dec.decode(out.data()));
  // Counts decoded bytes and not Base64 characters, which keeps the decode rates on the same scale
  // as the encode rates.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(random_bytes().size()));
}
BENCHMARK(BM_Base64Decode)->Unit(benchmark::kMillisecond);

void BM_EvpDecodeBlock(benchmark::State &state)
{
  const std::string &t = random_text();
  // Larger than needed, since four characters decode to three bytes. EVP_DecodeBlock also counts
  // padding as output: this input ends in one padding character, so it writes 8388609 bytes, one
  // more than the original.
  std::vector<unsigned char> out(t.size());
  for (auto _ : state)
    benchmark::DoNotOptimize(
      EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char *>(t.data()), int(t.size())));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(random_bytes().size()));
}
BENCHMARK(BM_EvpDecodeBlock)->Unit(benchmark::kMillisecond);

// A bencoded manifest of at least 10 MiB, kept both in memory for be_decoden and as a file for
// zvp_load. The temporary file and its directory live as long as the object.
struct Manifest
{
  std::string dir, path, bytes;
  Manifest()
  {
    // mkdtemp's template ends in six X.
    std::string templ = "/tmp/bench_zvp_" + std::string(6, 'X');
    dir = mkdtemp(templ.data());
    path = dir + "/game.zvp";
    // Opens three containers: the outer dictionary, the info dictionary and the files list. The
    // final "eee" closes them in reverse order.
    bytes = "d4:infod4:name4:game5:filesl";
    for (int i = 0; bytes.size() < (10u << 20); i++)
    {
      const std::string name = "content/file_" + std::to_string(i) + ".bin";
      // Strings carry their byte length in front, so the prefix must come from name.size(). The
      // first entry is "d4:path18:content/file_0.bin6:lengthi0ee", where the first e ends the
      // integer and the second the dictionary.
      bytes += "d4:path" + std::to_string(name.size()) + ":" + name + "6:lengthi" + std::to_string(i * 4096) + "ee";
    }
    bytes += "eee";
    FILE *f = fopen(path.c_str(), "wb");
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
  }
  ~Manifest()
  {
    // rmdir only removes an empty directory, so the file has to go first.
    unlink(path.c_str());
    rmdir(dir.c_str());
  }
};

void BM_ZvpGetStr(benchmark::State &state)
{
  // Static because the library may call this function several times while it settles the iteration
  // count; the manifest is then generated and written only once.
  static const Manifest m;
  for (auto _ : state)
  {
    // Each pass starts from the path again, so loading, the lookup through two dictionary levels
    // and freeing are all measured. BM_BeDecoden decodes the same bytes straight from memory.
    be_node *tree = zvp_load(m.path.c_str());
    benchmark::DoNotOptimize(zvp_get_str(tree, "info/name"));
    zvp_free(tree);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(m.bytes.size()));
}
BENCHMARK(BM_ZvpGetStr)->Unit(benchmark::kMillisecond);

void BM_BeDecoden(benchmark::State &state)
{
  static const Manifest m;
  for (auto _ : state)
  {
    be_node *tree = be_decoden(m.bytes.data(), (long long)m.bytes.size());
    benchmark::DoNotOptimize(tree);
    be_free(tree);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(m.bytes.size()));
}
BENCHMARK(BM_BeDecoden)->Unit(benchmark::kMillisecond);

// 10^6 calls of small script functions, from one native call.
void run_call_heavy(benchmark::State &state, bool profiled)
{
  Vm vm;
  // Each turn of the script's loop calls mid, which calls leaf, so one run makes 2000000 script
  // calls, the number used for the item count. For i = 3, mid returns 8 and s grows by 1.
  const char *src = "local function leaf(x) { return x + 1 }\n"
                    "local function mid(x) { return leaf(x) * 2 }\n"
                    "return function() { local s = 0\n for (local i = 0; i < 1000000; i++) s += mid(i) % 7\n return s }";
  sqstd_seterrorhandlers(vm.v);
  if (SQ_FAILED(sq_compile(vm.v, src, SQInteger(strlen(src)), "heavy.nut", SQTrue, &vm.v->_roottable)))
    state.SkipWithError("compile");
  sq_pushroottable(vm.v);
  // Runs the compiled script once and keeps its return value, the inner function, on top of the
  // stack. The timed loop calls that function, so compilation is not measured.
  sq_call(vm.v, 1, SQTrue, SQTrue);
  // Started only after compiling and the setup call, so the profiler covers just the timed runs.
  if (profiled)
    scriptprofile::start(vm.v);
  for (auto _ : state)
  {
    // The call works on a copy of the function, with the root table as its this. The result is not
    // requested and the pop removes the copy, so the original is back on top for the next
    // iteration.
    sq_push(vm.v, -1);
    sq_pushroottable(vm.v);
    sq_call(vm.v, 1, SQFalse, SQTrue);
    sq_poptop(vm.v);
  }
  // The profiler is given this VM, so it is shut down before the Vm destructor closes it.
  if (profiled)
    scriptprofile::shutdown(vm.v);
  state.SetItemsProcessed(int64_t(state.iterations()) * 2000000);
}
void BM_ScriptCallsProfiled(benchmark::State &state) { run_call_heavy(state, true); }
void BM_ScriptCalls(benchmark::State &state) { run_call_heavy(state, false); }
BENCHMARK(BM_ScriptCallsProfiled)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScriptCalls)->Unit(benchmark::kMillisecond);
} // namespace

int main(int argc, char **argv)
{
  // Each entry names the measured benchmark first and its peer second, and the names must match
  // the registered ones including their arguments: "/1/1" is the 20 MB document, pretty. The last
  // entry compares the same script with and without the profiler, so a value near 1 means that
  // profiling costs little.
  return bench_main_with_ratios(argc, argv,
    {{"parse_json_1mb_vs_rapidjson_dom", "BM_ParseJson/0", "BM_RapidJsonDom/0"},
      {"parse_json_20mb_vs_rapidjson_dom", "BM_ParseJson/1", "BM_RapidJsonDom/1"},
      {"parse_json_1mb_vs_jsoncpp", "BM_ParseJson/0", "BM_JsoncppRead/0"},
      {"parse_json_20mb_vs_jsoncpp", "BM_ParseJson/1", "BM_JsoncppRead/1"},
      {"zstd_read_1mb_vs_decompress_parse", "BM_ZstdStreamRead/0", "BM_ZstdDecompressThenParse/0"},
      {"zstd_read_20mb_vs_decompress_parse", "BM_ZstdStreamRead/1", "BM_ZstdDecompressThenParse/1"},
      {"write_compact_1mb_vs_rapidjson", "BM_WriteJson/0/0", "BM_RapidJsonWrite/0/0"},
      {"write_compact_20mb_vs_rapidjson", "BM_WriteJson/1/0", "BM_RapidJsonWrite/1/0"},
      {"write_pretty_1mb_vs_rapidjson", "BM_WriteJson/0/1", "BM_RapidJsonWrite/0/1"},
      {"write_pretty_20mb_vs_rapidjson", "BM_WriteJson/1/1", "BM_RapidJsonWrite/1/1"},
      {"write_compact_1mb_vs_jsoncpp", "BM_WriteJson/0/0", "BM_JsoncppWrite/0/0"},
      {"write_pretty_1mb_vs_jsoncpp", "BM_WriteJson/0/1", "BM_JsoncppWrite/0/1"},
      {"zstd_write_1mb_vs_text_compress", "BM_WriteZstdJson/0", "BM_WriteThenZstdCompress/0"},
      {"zstd_write_20mb_vs_text_compress", "BM_WriteZstdJson/1", "BM_WriteThenZstdCompress/1"},
      {"base64_encode_vs_evp", "BM_Base64Encode", "BM_EvpEncodeBlock"},
      {"base64_decode_vs_evp", "BM_Base64Decode", "BM_EvpDecodeBlock"},
      {"zvp_get_str_vs_be_decoden", "BM_ZvpGetStr", "BM_BeDecoden"},
      {"script_calls_profiled_vs_not", "BM_ScriptCallsProfiled", "BM_ScriptCalls"}});
}
