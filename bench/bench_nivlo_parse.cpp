// The script lexer and parser against their peers in the same run: one generated script of about 10 MB
// (functions, locals, arithmetic, calls, table literals, strings, templates and comments) lexed to its end and
// parsed to a syntax tree (lexing included, no comments kept), Lua 5.4 loading the
// same program written as Lua text (mode "t": what "luac -p" does, without the file), and one memchr over the
// script's bytes as the upper bound. Each figure is in MB/s of the text it reads.
#include "bench_ratio.h"
#include "bench_untimed_first.h"
#include <compilationcontext.h>
#include <lexer.h>
#include <parser.h>
#include <sqmem.h>
#include <sqstate.h>
#include <sqvm.h>
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <string.h>
#include <string>

extern "C"
{
#include <lauxlib.h>
#include <lua.h>
}

namespace
{
using namespace SQCompilation;

constexpr size_t SCRIPT_BYTES = 10u << 20;

struct Sources
{
  std::string nivlo, lua;
};

// The same program twice, function by function, until the script text reaches SCRIPT_BYTES.
Sources generate_sources()
{
  Sources s;
  s.nivlo.reserve(SCRIPT_BYTES + 4096);
  s.lua.reserve(SCRIPT_BYTES + 4096);
  char buf[2048];
  s.nivlo += "// generated script: one helper after another, each calling the one before it\n"
             "let limits = { low = 0x10, high = 0xFFFF, scale = 1.25e2 }\n"
             "function f_0(a, b, c) { return a + b + c }\n";
  s.lua += "-- generated script: one helper after another, each calling the one before it\n"
           "limits = { low = 0x10, high = 0xFFFF, scale = 1.25e2 }\n"
           "function f_0(a, b, c) return a + b + c end\n";
  for (unsigned i = 1; s.nivlo.size() < SCRIPT_BYTES; ++i)
  {
    const unsigned p = i - 1, k = i % 97 + 3;
    snprintf(buf, sizeof(buf),
      "// helper %u: scales its arguments and looks them up in a table\n"
      "function f_%u(a, b, c) {\n"
      "  local x = a * %u + b / 2 - (c %% 7)\n"
      "  local y = (x << 2) + 0x%X - %u.5\n"
      "  /* the table holds the helper's own record;\n"
      "     its list is rebuilt on every call */\n"
      "  local t = { name = \"item_%u\", count = %u, ratio = 0.25, list = [1, 2, %u], tag = \"a\\tb\\n\" }\n"
      "  local s = $\"value {x} of {t.name} at {y + 1}\"\n"
      "  if (x > %u && b != 0) {\n"
      "    x = f_%u(x, b, 1) + t.count\n"
      "  } else {\n"
      "    x = -x\n"
      "  }\n"
      "  for (local n = 0; n < %u; n++) {\n"
      "    y += n * 3\n"
      "  }\n"
      "  return x + y + t.list.len() + s.len()\n"
      "}\n",
      i, i, k, i * 7, k, i, i, k, k, p, k);
    s.nivlo += buf;
    snprintf(buf, sizeof(buf),
      "-- helper %u: scales its arguments and looks them up in a table\n"
      "function f_%u(a, b, c)\n"
      "  local x = a * %u + b / 2 - (c %% 7)\n"
      "  local y = (x << 2) + 0x%X - %u.5\n"
      "  --[[ the table holds the helper's own record;\n"
      "     its list is rebuilt on every call ]]\n"
      "  local t = { name = \"item_%u\", count = %u, ratio = 0.25, list = {1, 2, %u}, tag = \"a\\tb\\n\" }\n"
      "  local s = \"value \" .. tostring(x) .. \" of \" .. tostring(t.name) .. \" at \" .. tostring(y + 1)\n"
      "  if x > %u and b ~= 0 then\n"
      "    x = f_%u(x, b, 1) + t.count\n"
      "  else\n"
      "    x = -x\n"
      "  end\n"
      "  for n = 0, %u - 1 do\n"
      "    y = y + n * 3\n"
      "  end\n"
      "  return x + y + #t.list + #s\n"
      "end\n",
      i, i, k, i * 7, k, i, i, k, k, p, k);
    s.lua += buf;
  }
  return s;
}

const Sources &sources()
{
  static const Sources s = generate_sources();
  return s;
}

int reportCount = 0;
void count_report(SQVM *, const SQCompilerDiagnostic *) { ++reportCount; }

// A VM whose compiler reports are counted.
SQVM *open_counting_vm()
{
  SQVM *vm = sq_open(1024);
  sq_setcompilerdiaghandler(vm, &count_report);
  return vm;
}

struct LexOutcome
{
  size_t tokens = 0;
  bool failed = false;
  bool atEnd = false;
};

// Lexes the whole text, driving templates as the parser does: chunks, then each embedded expression up to
// its "}".
LexOutcome lex_to_end(SQVM *vm, const std::string &text)
{
  LexOutcome out;
  reportCount = 0;
  SQCompilationContext ctx(vm, nullptr, "bench.nut", text.data(), text.size(), nullptr, true);
  SQLexer lexer(vm->_sharedstate, ctx, nullptr);
  lexer.Init(text.data(), text.size());
  try
  {
    int braceDepth[64];
    int templates = 0;
    for (SQInteger t; (t = lexer.Lex()) != 0;)
    {
      ++out.tokens;
      lexer._state = LS_REGULAR;
      lexer._expectedToken = -1;
      if (t == TK_TEMPLATE_OP)
      {
        lexer._state = LS_TEMPLATE;
        lexer._expectedToken = TK_TEMPLATE_PREFIX;
      }
      else if ((t == TK_TEMPLATE_PREFIX || t == TK_TEMPLATE_INFIX) && templates < 64)
        braceDepth[templates++] = 0;
      else if (t == '{' && templates > 0)
        ++braceDepth[templates - 1];
      else if (t == '}' && templates > 0 && braceDepth[templates - 1]-- == 0)
      {
        --templates;
        lexer._state = LS_TEMPLATE;
        lexer._expectedToken = TK_TEMPLATE_INFIX;
      }
    }
    out.atEnd = true;
  }
  catch (const CompilerError &)
  {
    out.failed = true;
  }
  out.failed = out.failed || reportCount != 0;
  return out;
}

void BM_NivloLex(benchmark::State &state)
{
  const std::string &text = sources().nivlo;
  SQVM *vm = open_counting_vm();
  LexOutcome last;
  for (auto _ : state)
  {
    last = lex_to_end(vm, text);
    benchmark::DoNotOptimize(last.tokens);
  }
  sq_close(vm);
  if (last.failed || !last.atEnd)
    state.SkipWithError("the lexer did not reach the end of the script");
  state.counters["tokens"] = double(last.tokens);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_NivloLex)->Unit(benchmark::kMillisecond);

// The parser builds the whole tree in a fresh "AST" arena per iteration; the arena is released each time.
// Each side runs once untimed first (bench_untimed_first.h).
void BM_NivloParse(benchmark::State &state)
{
  const std::string &text = sources().nivlo;
  SQVM *vm = open_counting_vm();
  SQAllocContextT *alloc = vm->_sharedstate->_alloc_ctx;
  reportCount = 0;
  size_t statements = 0, treeBytes = 0, treeChunks = 0;
  auto parse_once = [&] {
    Arena arena(alloc, "AST");
    SQCompilationContext ctx(vm, nullptr, "bench.nut", text.data(), text.size(), nullptr, true);
    SQParser parser(vm, text.data(), text.size(), "bench.nut", &arena, ctx, nullptr);
    RootBlock *root = parser.parse();
    statements = root ? root->_statements.size() : 0;
    treeBytes = 0;
    treeChunks = 0;
    for (const Arena::Chunk *c = arena.newestChunk(); c; c = c->next)
    {
      treeBytes += c->blockSize;
      ++treeChunks;
    }
    benchmark::DoNotOptimize(root);
    return root != nullptr && reportCount == 0;
  };
  time_after_one_untimed_run(state, parse_once, "the parser did not accept the script");
  sq_close(vm);
  state.counters["statements"] = double(statements);
  state.counters["tree_bytes"] = double(treeBytes);
  state.counters["tree_chunks"] = double(treeChunks);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_NivloParse)->Unit(benchmark::kMillisecond);

// Lua 5.4 compiles the text to a function; a fresh state per iteration, as the lexer gets a fresh context.
void BM_LuaLoad(benchmark::State &state)
{
  const std::string &text = sources().lua;
  auto load_once = [&] {
    lua_State *L = luaL_newstate();
    const int status = luaL_loadbufferx(L, text.data(), text.size(), "=bench", "t");
    if (status != LUA_OK)
      fprintf(stderr, "lua: %s\n", lua_tostring(L, -1));
    lua_close(L);
    return status == LUA_OK;
  };
  time_after_one_untimed_run(state, load_once, "Lua did not load the script");
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_LuaLoad)->Unit(benchmark::kMillisecond);

// The upper bound: one pass over the script's bytes looking for a byte it does not hold.
void BM_Memchr(benchmark::State &state)
{
  const std::string &text = sources().nivlo;
  for (auto _ : state)
  {
    const void *p = memchr(text.data(), 0, text.size());
    benchmark::DoNotOptimize(p);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_Memchr)->Unit(benchmark::kMillisecond);
} // namespace

int main(int argc, char **argv)
{
  const Sources &s = sources(); // generated before anything is timed
  printf("script: %zu bytes of script text, %zu bytes of Lua text\n", s.nivlo.size(), s.lua.size());
  return bench_main_with_ratios(argc, argv,
    {{"nivlo_lex_vs_lua_load", "BM_NivloLex", "BM_LuaLoad"}, {"nivlo_parse_vs_lua_load", "BM_NivloParse", "BM_LuaLoad"}, {"nivlo_lex_vs_memchr", "BM_NivloLex", "BM_Memchr"}});
}
