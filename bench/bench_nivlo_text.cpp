// The script text modules on large inputs, each beside its floor or peer in the same run: "utf8"'s charCount,
// toLower and slice over 10 MB of mixed text beside a raw byte loop doing the same over the same bytes;
// "hash"'s sha256 and md5 of a 64 MB script string, called through the VM, beside the engine's digest called
// directly and OpenSSL's EVP; "regexp2"'s match and replace over 1 MB beside pcre_exec called directly.
#include "bench_ratio.h"
#include <benchmark/benchmark.h>
#include <bindNivloEx/tamroHash.h>
#include <bindNivloEx/tamroRegExp.h>
#include <bindNivloEx/tamroUtf8.h>
#include <hash/tmv_md5.h>
#include <hash/tmv_sha256.h>
#include <openssl/evp.h>
#include <pcre.h>
#include <sqmodules/sqmodules.h>
#include <string.h>
#include <string>

namespace
{
// Mostly ASCII words with Cyrillic, Greek, accented Latin and CJK among them (the same text every run).
std::string mixed_text(size_t size)
{
  static const char *const words[] = {"launcher", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82",
    "\xCE\x9A\xCE\xB1\xCE\xBB\xCE\xB7", "Caf\xC3\xA9", "\xE4\xB8\xAD\xE6\x96\x87", "Update", "files", "mail",
    "user7@host3.net", "\xC3\x89t\xC3\xA9", "x86_64"};
  std::string t;
  unsigned seed = 777;
  while (t.size() < size)
  {
    // A linear congruential step that wraps at 32 bits. The word is chosen from the upper half
    // because the low bits of such a generator repeat after short periods.
    seed = seed * 1103515245u + 12345u;
    t += words[(seed >> 16) % (sizeof(words) / sizeof(words[0]))];
    t += ' ';
  }
  // The result can be a little shorter than size and ends in a word, not a space. The size must
  // leave room for at least one whole word, or no space is found.
  t.resize(t.rfind(' ', size)); // cut between words, so the text stays valid UTF-8
  return t;
}

const std::string &text10m()
{
  // Built once, so the module and the raw loop scan the very same 10485760 bytes or slightly
  // fewer.
  static const std::string t = mixed_text(10u << 20);
  return t;
}
const std::string &text1m()
{
  // The suffix holds the only match for TAIL, so a search has to cross the whole text first.
  static const std::string t = mixed_text(1u << 20) + " zzz42";
  return t;
}

void BM_Utf8_CharCount(benchmark::State &state)
{
  // Constructed outside the loop, so only the counting is timed.
  const bindnivlo::Utf8 u(text10m().c_str());
  int n = 0;
  for (auto _ : state)
    benchmark::DoNotOptimize(n = u.charCount());
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text10m().size()));
}
BENCHMARK(BM_Utf8_CharCount)->Unit(benchmark::kMillisecond);

void BM_Raw_CharCount(benchmark::State &state)
{
  const std::string &t = text10m();
  for (auto _ : state)
  {
    int n = 0;
    // Continuation bytes have the form 10xxxxxx, and all others start a code point. For the two
    // bytes C3 A9 the sum grows by 1.
    for (unsigned char c : t)
      n += (c & 0xC0) != 0x80;
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(t.size()));
}
BENCHMARK(BM_Raw_CharCount)->Unit(benchmark::kMillisecond);

void BM_Utf8_ToLower(benchmark::State &state)
{
  bindnivlo::Utf8 u(text10m().c_str());
  for (auto _ : state)
    benchmark::DoNotOptimize(u.toLower());
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text10m().size()));
}
BENCHMARK(BM_Utf8_ToLower)->Unit(benchmark::kMillisecond);

// ASCII letters lowered byte by byte into a reused buffer.
void BM_Raw_ToLower(benchmark::State &state)
{
  const std::string &t = text10m();
  std::string out;
  for (auto _ : state)
  {
    // The buffer keeps its capacity, so growing it costs time only at the start.
    out.clear();
    // Adding 0x20 turns 'A' (0x41) into 'a' (0x61). Bytes above 0x7F pass through unchanged, so
    // Cyrillic and Greek capitals keep their case here.
    for (char c : t)
      out += (c >= 'A' && c <= 'Z') ? char(c + 0x20) : c;
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(t.size()));
}
BENCHMARK(BM_Raw_ToLower)->Unit(benchmark::kMillisecond);

// The middle half of the text, by code points.
void BM_Utf8_Slice(benchmark::State &state)
{
  bindnivlo::Utf8 u(text10m().c_str());
  // The bounds divide before they multiply: 10 code points give 2 and 6. BM_Raw_Slice computes its
  // bounds in the same order.
  const int n = u.charCount();
  for (auto _ : state)
    benchmark::DoNotOptimize(u.slice(n / 4, true, n / 4 * 3));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text10m().size()));
}
BENCHMARK(BM_Utf8_Slice)->Unit(benchmark::kMillisecond);

void BM_Raw_Slice(benchmark::State &state)
{
  const std::string &t = text10m();
  int total = 0;
  for (unsigned char c : t)
    total += (c & 0xC0) != 0x80;
  std::string out;
  for (auto _ : state)
  {
    out.clear();
    // The index of the code point that the current byte belongs to. The first lead byte moves it
    // from -1 to 0, and continuation bytes leave it alone, so no character is split.
    int i = -1;
    for (char c : t)
    {
      i += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
      // The upper bound is exclusive, and leaving here skips the last quarter of the text.
      if (i >= total / 4 * 3)
        break;
      if (i >= total / 4)
        out += c;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(t.size()));
}
BENCHMARK(BM_Raw_Slice)->Unit(benchmark::kMillisecond);

// A VM with "hash" registered and the 64 MB string held by it.
struct HashVm
{
  // Members are initialized in the order of declaration, and modules needs both v and access, so
  // those two must stay above it.
  HSRAVODIZVM v = sq_open(1024);
  SqModulesTamroFileAccess access;
  SqModules *modules = new SqModules(v, &access);
  Sqbind::Object data;
  std::string bytes = std::string(64u << 20, '\0');

  HashVm()
  {
    // The product alone repeats every 256 bytes, which would make all 4096-byte blocks equal. The
    // shifted term adds one more to each following block.
    for (size_t i = 0; i < bytes.size(); i++)
      bytes[i] = char(i * 131 + (i >> 12));
    bindnivlo::register_hash(modules);
    sq_pushstring(v, bytes.data(), SQInteger(bytes.size()));
    HSQOBJECT o;
    sq_getstackobj(v, -1, &o);
    // The object has to take hold of the string before the pop removes its stack slot.
    data = Sqbind::Object(o, v);
    sq_pop(v, 1);
  }
  ~HashVm()
  {
    // Member destructors run after this body, when the VM is already closed, so data and modules
    // must let go of it here first.
    data.Release();
    delete modules;
    sq_close(v);
  }
  // One script call of the module's function on the string.
  bool call(const char *name)
  {
    const SQInteger top = sq_gettop(v);
    sq_pushobj(v, modules->findNativeModule("hash")->GetObject());
    sq_pushstring(v, name, -1);
    // A failed lookup leaves no function on the stack. The flag then skips the call, and restoring
    // the top cleans up in either case.
    bool ok = SQ_SUCCEEDED(sq_get(v, -2));
    sq_pushroottable(v);
    sq_pushobj(v, data.GetObject());
    // The 2 counts the root table as this and the string.
    ok = ok && SQ_SUCCEEDED(sq_call(v, 2, SQTrue, SQFalse));
    sq_settop(v, top);
    return ok;
  }
};

HashVm &hash_vm()
{
  // The engine and EVP benchmarks take their bytes from here too, so every digest runs over the
  // same data.
  static HashVm vm;
  return vm;
}

void hash_through_module(benchmark::State &state, const char *name)
{
  HashVm &vm = hash_vm();
  for (auto _ : state)
    if (!vm.call(name))
      state.SkipWithError("call failed");
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(vm.bytes.size()));
}

void BM_Hash_Sha256_Module(benchmark::State &state) { hash_through_module(state, "sha256"); }
BENCHMARK(BM_Hash_Sha256_Module)->Unit(benchmark::kMillisecond);
void BM_Hash_Md5_Module(benchmark::State &state) { hash_through_module(state, "md5"); }
BENCHMARK(BM_Hash_Md5_Module)->Unit(benchmark::kMillisecond);

void BM_Hash_Sha256_Engine(benchmark::State &state)
{
  const std::string &b = hash_vm().bytes;
  unsigned char digest[32];
  for (auto _ : state)
  {
    // A digest context is used up by finish, so each pass starts a new one. The length is passed
    // as an int, which 2^26 bytes fit.
    sha256_context ctx;
    sha256_starts(&ctx);
    sha256_update(&ctx, b.data(), int(b.size()));
    sha256_finish(&ctx, digest);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(b.size()));
}
BENCHMARK(BM_Hash_Sha256_Engine)->Unit(benchmark::kMillisecond);

void BM_Hash_Md5_Engine(benchmark::State &state)
{
  const std::string &b = hash_vm().bytes;
  unsigned char digest[16];
  for (auto _ : state)
  {
    md5_state_t st;
    md5_init(&st);
    md5_append(&st, b.data(), int(b.size()));
    md5_finish(&st, digest);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(b.size()));
}
BENCHMARK(BM_Hash_Md5_Engine)->Unit(benchmark::kMillisecond);

void evp_digest(benchmark::State &state, const EVP_MD *md)
{
  const std::string &b = hash_vm().bytes;
  // Large enough for any EVP digest, so one function serves both algorithms.
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  for (auto _ : state)
  {
    EVP_Digest(b.data(), b.size(), digest, &len, md, nullptr);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(b.size()));
}
void BM_Hash_Sha256_Evp(benchmark::State &state) { evp_digest(state, EVP_sha256()); }
BENCHMARK(BM_Hash_Sha256_Evp)->Unit(benchmark::kMillisecond);
void BM_Hash_Md5_Evp(benchmark::State &state) { evp_digest(state, EVP_md5()); }
BENCHMARK(BM_Hash_Md5_Evp)->Unit(benchmark::kMillisecond);

// match: a pattern found only at the end; replace: every address by its user name.
const char *const TAIL = "zzz\\d+";
const char *const ADDRESS = "(\\w+)@\\w+\\.\\w+";

void BM_RegExp2_Match(benchmark::State &state)
{
  const bindnivlo::RegExp re(TAIL);
  bool ok = false;
  for (auto _ : state)
    ok = re.match(text1m().c_str());
  // Checked once after the loop, so the timed part holds nothing but the search.
  if (!ok)
    state.SkipWithError("no match");
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text1m().size()));
}
BENCHMARK(BM_RegExp2_Match)->Unit(benchmark::kMillisecond);

// Owns the compiled pattern and frees it, so it must not be copied: two copies would free the same
// code.
struct PcreProgram
{
  pcre *code;
  explicit PcreProgram(const char *pattern)
  {
    const char *error = nullptr;
    int offset = 0;
    code = pcre_compile(pattern, PCRE_UTF8, &error, &offset, nullptr);
  }
  ~PcreProgram() { pcre_free(code); }
};

void BM_Pcre_Match(benchmark::State &state)
{
  const PcreProgram re(TAIL);
  const std::string &t = text1m();
  bool ok = false;
  for (auto _ : state)
  {
    // PCRE wants three ints per reported pair and uses the last third as workspace. This holds
    // just the whole match, for which the call returns 1.
    int ov[3];
    ok = pcre_exec(re.code, nullptr, t.data(), int(t.size()), 0, 0, ov, 3) > 0;
  }
  if (!ok)
    state.SkipWithError("no match");
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(t.size()));
}
BENCHMARK(BM_Pcre_Match)->Unit(benchmark::kMillisecond);

void BM_RegExp2_Replace(benchmark::State &state)
{
  bindnivlo::RegExp re(ADDRESS);
  size_t len = 0;
  for (auto _ : state)
    len = strlen(re.replace("\\1", text1m().c_str()));
  // BM_Pcre_Replace reports the same counter, so the two output lengths can be compared.
  state.counters["out_bytes"] = double(len);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text1m().size()));
}
BENCHMARK(BM_RegExp2_Replace)->Unit(benchmark::kMillisecond);

// The same replacement written out by hand around pcre_exec (the text is known to be UTF-8 after the first
// search, and no match here is empty).
void BM_Pcre_Replace(benchmark::State &state)
{
  const PcreProgram re(ADDRESS);
  const std::string &t = text1m();
  std::string out;
  for (auto _ : state)
  {
    out.clear();
    // Room for ten pairs, of which ADDRESS fills two: the whole match in ov[0] and ov[1], the user
    // name in ov[2] and ov[3].
    int ov[30], pos = 0, options = 0;
    while (pcre_exec(re.code, nullptr, t.data(), int(t.size()), pos, options, ov, 30) > 0)
    {
      out.append(t, size_t(pos), size_t(ov[0] - pos));
      out.append(t, size_t(ov[2]), size_t(ov[3] - ov[2]));
      pos = ov[1];
      options = PCRE_NO_UTF8_CHECK;
    }
    // Copies what follows the last match, or the whole text if there was none.
    out.append(t, size_t(pos), std::string::npos);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["out_bytes"] = double(out.size());
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(t.size()));
}
BENCHMARK(BM_Pcre_Replace)->Unit(benchmark::kMillisecond);
} // namespace

int main(int argc, char **argv)
{
  // The module's digests have two rows each: against the engine's digest they show the cost of the
  // script call, against EVP the speed of the digest code.
  return bench_main_with_ratios(argc, argv,
    {
      {"utf8_charcount_vs_raw", "BM_Utf8_CharCount", "BM_Raw_CharCount"},
      {"utf8_tolower_vs_raw", "BM_Utf8_ToLower", "BM_Raw_ToLower"},
      {"utf8_slice_vs_raw", "BM_Utf8_Slice", "BM_Raw_Slice"},
      {"hash_sha256_module_vs_engine", "BM_Hash_Sha256_Module", "BM_Hash_Sha256_Engine"},
      {"hash_sha256_module_vs_evp", "BM_Hash_Sha256_Module", "BM_Hash_Sha256_Evp"},
      {"hash_md5_module_vs_engine", "BM_Hash_Md5_Module", "BM_Hash_Md5_Engine"},
      {"hash_md5_module_vs_evp", "BM_Hash_Md5_Module", "BM_Hash_Md5_Evp"},
      {"regexp2_match_vs_pcre", "BM_RegExp2_Match", "BM_Pcre_Match"},
      {"regexp2_replace_vs_pcre", "BM_RegExp2_Replace", "BM_Pcre_Replace"},
    });
}
