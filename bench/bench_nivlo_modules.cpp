// The module manager loading a tree of 300 small modules (30 require chains of 10, each module but the last
// of a chain importing a function from the previous chain's last module) from files in a folder and from a
// mounted vromfs image, per module. In the same run: the floor, sq_compile and a call of the same sources
// without a manager (the imported names and a require that answers from a table handed in as bindings), and
// the peer, Lua 5.4's `require` of equivalent Lua modules from files. Every iteration starts with a fresh VM
// (and a fresh Lua state). Also sqstd_formatcallstackstring of a 20-frame stack with 10 locals per frame,
// against Lua 5.4 writing the same text with its debug interface.
#include "bench_ratio.h"
#include <benchmark/benchmark.h>
#include <ioSys/tmv_memIo.h>
#include <ioSys/tmv_vromfsLoad.h>
#include <ioSys/tmv_vromfsWrite.h>
#include <memory/tmv_memBase.h>
#include <osApiWrappers/tmv_direct.h>
#include <osApiWrappers/tmv_files.h>
#include <osApiWrappers/tmv_vromfs.h>
#include <sqbaselib.h>
#include <sqmodules/sqmodules.h>
#include <sqstdlib/sqstdaux.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern "C"
{
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

namespace
{
constexpr int CHAINS = 30, CHAIN_LENGTH = 10, MODULES = CHAINS * CHAIN_LENGTH;
constexpr int FRAMES = 20;

struct Module
{
  std::string name;  // "g3_4.nut"
  std::string nivlo; // with its import and require
  std::string floor; // the same without the import line (its name comes through the bindings)
  std::string lua;
  int importFrom = -1; // the module whose `f` it imports
};

std::string module_name(int chain, int pos) { return "g" + std::to_string(chain) + "_" + std::to_string(pos); }

// The 300 modules in load order of the floor (each chain from its end), then the entry "main.nut".
struct Tree
{
  std::vector<Module> modules;
  std::string mainNivlo, mainLua, dir;
  std::vector<char> image;
  VirtualRomFsData *fs = nullptr;

  Tree()
  {
    const std::string body = "function calc(x) {\n  local s = 0\n  for (local i = 0; i < x; i++)\n    s += i\n"
                             "  return s\n}\n";
    const std::string luaBody = "local function calc(x)\n  local s = 0\n  for i = 0, x - 1 do s = s + i end\n"
                                "  return s\nend\n";
    for (int c = 0; c < CHAINS; c++)
      for (int p = CHAIN_LENGTH - 1; p >= 0; p--)
      {
        Module m;
        m.name = module_name(c, p) + ".nut";
        if (p == CHAIN_LENGTH - 1)
        {
          m.nivlo = m.floor = body + "return {v = " + std::to_string(c) + ", f = @(x) x + 1, calc}\n";
          m.lua = luaBody + "return {v = " + std::to_string(c) + ", f = function(x) return x + 1 end, calc = calc}\n";
        }
        else
        {
          const std::string next = module_name(c, p + 1);
          std::string importLine;
          std::string luaImport = "local f = function(x) return x end\n";
          if (c > 0)
          {
            const std::string from = module_name(c - 1, CHAIN_LENGTH - 1);
            importLine = "from \"" + from + ".nut\" import f\n";
            luaImport = "local f = require(\"" + from + "\").f\n";
            m.importFrom = (c - 1) * CHAIN_LENGTH; // each chain starts with its last module
          }
          const std::string rest = "let nxt = require(\"" + next + ".nut\")\n" + body +
                                   (c > 0 ? "" : "let f = @(x) x\n") + "return {v = f(nxt.v), calc}\n";
          m.nivlo = importLine + rest;
          m.floor = rest;
          m.lua = luaImport + "local nxt = require(\"" + next + "\")\n" + luaBody + "return {v = f(nxt.v), calc = calc}\n";
        }
        modules.push_back(m);
      }
    mainNivlo = "let all = []\nfor (local c = 0; c < " + std::to_string(CHAINS) +
                "; c++)\n  all.append(require($\"g{c}_0.nut\"))\nreturn all.len()\n";
    mainLua = "local all = {}\nfor c = 0, " + std::to_string(CHAINS - 1) +
              " do all[#all + 1] = require(\"g\" .. c .. \"_0\") end\nreturn #all\n";

    std::string tmpl = "/tmp/bench_nivlo_modules_" + std::string(6, 'X'); // mkdtemp's template
    dir = std::string(mkdtemp(tmpl.data())) + "/";
    std::vector<VromfsDumpEntry> entries;
    for (const Module &m : modules)
    {
      std::ofstream(dir + m.name, std::ios::binary) << m.nivlo;
      std::ofstream(dir + m.name.substr(0, m.name.size() - 4) + ".lua", std::ios::binary) << m.lua;
      entries.push_back({m.name.c_str(), {m.nivlo.data(), m.nivlo.size()}});
    }
    std::ofstream(dir + "main.nut", std::ios::binary) << mainNivlo;
    std::ofstream(dir + "main.lua", std::ios::binary) << mainLua;
    entries.push_back({"main.nut", {mainNivlo.data(), mainNivlo.size()}});
    DynamicMemGeneralSaveCB dump(tmpmem);
    write_vromfs_dump(dump, {entries.data(), entries.size()}, VromfsDumpWriteOptions{});
    image.assign(dump.data(), dump.data() + dump.size());
    fs = load_vromfs_dump_from_mem({image.data(), image.size()}, nullptr);
  }
  ~Tree()
  {
    release_vromfs(fs, nullptr);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

Tree &tree()
{
  static Tree t;
  return t;
}

void quiet_print(HSRAVODIZVM, const char *, ...) {}

// One load of the tree through a fresh VM and manager; false when it failed.
bool load_with_manager()
{
  HSRAVODIZVM v = sq_open(1024);
  sq_setprintfunc(v, &quiet_print, &quiet_print);
  sqstd_seterrorhandlers(v);
  bool ok;
  {
    SqModulesTamroFileAccess fileAccess;
    SqModules modules(v, &fileAccess);
    Sqbind::Object exports(v);
    std::string err;
    ok = modules.requireModule("main.nut", true, SqModules::__main__, exports, err) &&
         exports.GetType() == OT_INTEGER && exports.GetObject()._unVal.nInteger == CHAINS;
    if (!ok)
      fprintf(stderr, "load failed: %s\n", err.c_str());
  }
  sq_close(v);
  return ok;
}

// Times one load of the tree per iteration; a failed load ends the benchmark with an error.
template <class Load>
void time_loads(benchmark::State &state, Load load)
{
  for (auto _ : state)
    if (!load())
    {
      state.SkipWithError("the tree did not load");
      break;
    }
  state.SetItemsProcessed(int64_t(state.iterations()) * MODULES);
}

void BM_ModulesFromFiles(benchmark::State &state)
{
  dd_add_base_path(tree().dir.c_str());
  time_loads(state, &load_with_manager);
  dd_clear_base_paths();
}
BENCHMARK(BM_ModulesFromFiles)->Unit(benchmark::kMillisecond);

void BM_ModulesFromVromfs(benchmark::State &state)
{
  Tree &t = tree();
  add_vromfs(t.fs);
  SqModulesTamroFileAccess::tryOpenFilesFromRealFS = false;
  time_loads(state, &load_with_manager);
  SqModulesTamroFileAccess::tryOpenFilesFromRealFS = true;
  remove_vromfs(t.fs);
}
BENCHMARK(BM_ModulesFromVromfs)->Unit(benchmark::kMillisecond);

// require of the floor: the exports stored under the requested name in the table of the free variable.
SQInteger floor_require(HSRAVODIZVM v)
{
  sq_push(v, 2);
  if (SQ_FAILED(sq_rawget(v, 3)))
    return sq_throwerror(v, "not loaded");
  return 1;
}

// Compiles src against bindings and calls it; the result is stored in results under name.
bool compile_and_call(HSRAVODIZVM v, const std::string &src, const char *name, HSQOBJECT bindings, HSQOBJECT results)
{
  const SQInteger top = sq_gettop(v);
  if (SQ_FAILED(sq_compile(v, src.data(), SQInteger(src.size()), name, SQTrue, &bindings)))
    return false;
  sq_pushnull(v);
  const bool ok = SQ_SUCCEEDED(sq_call(v, 1, SQTrue, SQTrue));
  if (ok)
  {
    sq_pushobj(v, results);
    sq_pushstring(v, name, -1);
    sq_push(v, -3);
    sq_rawset(v, -3);
  }
  sq_settop(v, top);
  return ok;
}

// Pushes a table of the base library's names and the floor's require over results.
void push_floor_bindings(HSRAVODIZVM v, HSQOBJECT results)
{
  sq_newtable(v);
  sq_registerbaselib(v);
  sq_pushstring(v, "require", -1);
  sq_pushobj(v, results);
  sq_newclosure(v, &floor_require, 1);
  sq_rawset(v, -3);
}

// Every module compiled and called in dependency order, the imported `f` put into its bindings; then main.
bool load_floor()
{
  Tree &t = tree();
  HSRAVODIZVM v = sq_open(1024);
  sq_setprintfunc(v, &quiet_print, &quiet_print);
  sq_newtable(v);
  HSQOBJECT results;
  sq_getstackobj(v, -1, &results);
  bool ok = true;
  for (size_t i = 0; i <= t.modules.size() && ok; i++)
  {
    const Module *m = i < t.modules.size() ? &t.modules[i] : nullptr;
    push_floor_bindings(v, results);
    if (m && m->importFrom >= 0)
    {
      sq_pushstring(v, "f", -1);
      sq_pushobj(v, results);
      sq_pushstring(v, t.modules[size_t(m->importFrom)].name.c_str(), -1);
      sq_rawget(v, -2);
      sq_pushstring(v, "f", -1);
      sq_rawget(v, -2);
      sq_remove(v, -2);
      sq_remove(v, -2);
      sq_rawset(v, -3);
    }
    HSQOBJECT bindings;
    sq_getstackobj(v, -1, &bindings);
    ok = m ? compile_and_call(v, m->floor, m->name.c_str(), bindings, results)
           : compile_and_call(v, t.mainNivlo, "main.nut", bindings, results);
    sq_pop(v, 1);
  }
  sq_close(v);
  return ok;
}

void BM_FloorCompileAndCall(benchmark::State &state) { time_loads(state, &load_floor); }
BENCHMARK(BM_FloorCompileAndCall)->Unit(benchmark::kMillisecond);

bool load_lua()
{
  static const std::string path = tree().dir + "?.lua";
  lua_State *L = luaL_newstate();
  luaL_openlibs(L);
  lua_getglobal(L, "package");
  lua_pushstring(L, path.c_str());
  lua_setfield(L, -2, "path");
  lua_pop(L, 1);
  lua_getglobal(L, "require");
  lua_pushstring(L, "main");
  const bool ok = lua_pcall(L, 1, 1, 0) == LUA_OK && lua_tointeger(L, -1) == CHAINS;
  lua_close(L);
  return ok;
}

void BM_LuaRequireFromFiles(benchmark::State &state) { time_loads(state, &load_lua); }
BENCHMARK(BM_LuaRequireFromFiles)->Unit(benchmark::kMillisecond);

// The call-stack text from the bottom of a 20-frame recursion whose frames have 10 locals each: the native at
// the bottom runs the timing loop.
benchmark::State *g_state = nullptr;

SQInteger nivlo_stack_loop(HSRAVODIZVM v)
{
  size_t bytes = 0;
  for (auto _ : *g_state)
  {
    if (SQ_FAILED(sqstd_formatcallstackstring(v)))
      return SQ_ERROR;
    bytes += size_t(sq_getsize(v, -1));
    sq_pop(v, 1);
  }
  g_state->counters["text_bytes"] = double(bytes) / double(g_state->iterations());
  return 0;
}

const char NIVLO_RECURSION[] = "function rec(n, a) {\n"
                               "  local b = a + 1, c = \"text\", d = [1, 2, 3], e = {k = 1}, f = 1.5, g = null\n"
                               "  local h = true, i = rec\n"
                               "  if (n == 0) { loop(); return 0 }\n"
                               "  local r = rec(n - 1, a + 1); return r\n"
                               "}\n"
                               "return rec(19, 0)\n";

void BM_CallStackText(benchmark::State &state)
{
  HSRAVODIZVM v = sq_open(1024);
  sq_newtable(v);
  sq_registerbaselib(v);
  sq_pushstring(v, "loop", -1);
  sq_newclosure(v, &nivlo_stack_loop, 0);
  sq_rawset(v, -3);
  HSQOBJECT bindings;
  sq_getstackobj(v, -1, &bindings);
  g_state = &state;
  if (SQ_FAILED(sq_compile(v, NIVLO_RECURSION, SQInteger(strlen(NIVLO_RECURSION)), "stack.nut", SQTrue, &bindings)))
    state.SkipWithError("does not compile");
  else
  {
    sq_pushnull(v);
    if (SQ_FAILED(sq_call(v, 1, SQFalse, SQTrue)))
      state.SkipWithError("does not run");
  }
  sq_close(v);
  state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_CallStackText);

// Lua's frames and locals written as the same kind of text: a line per frame, a line per local of the ten
// innermost frames, by the value's type.
int lua_stack_loop(lua_State *L)
{
  size_t bytes = 0;
  for (auto _ : *g_state)
  {
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    luaL_addstring(&b, "\nCALLSTACK\n");
    lua_Debug ar;
    char line[256];
    for (int level = 1; lua_getstack(L, level, &ar); level++)
    {
      lua_getinfo(L, "Sln", &ar);
      snprintf(line, sizeof(line), "*FUNCTION [%s()] %s:%d\n", ar.name ? ar.name : "unknown", ar.short_src,
        ar.currentline);
      luaL_addstring(&b, line);
    }
    luaL_addstring(&b, "\nLOCALS\n");
    for (int level = 1; level <= 10 && lua_getstack(L, level, &ar); level++)
      for (int n = 1;; n++)
      {
        const char *name = lua_getlocal(L, &ar, n);
        if (!name)
          break;
        switch (lua_type(L, -1))
        {
          case LUA_TNUMBER:
            if (lua_isinteger(L, -1))
              snprintf(line, sizeof(line), "[%s] %lld\n", name, (long long)lua_tointeger(L, -1));
            else
              snprintf(line, sizeof(line), "[%s] %.14g\n", name, double(lua_tonumber(L, -1)));
            break;
          case LUA_TSTRING: snprintf(line, sizeof(line), "[%s] \"%s\"\n", name, lua_tostring(L, -1)); break;
          case LUA_TBOOLEAN: snprintf(line, sizeof(line), "[%s] %s\n", name, lua_toboolean(L, -1) ? "true" : "false"); break;
          case LUA_TNIL: snprintf(line, sizeof(line), "[%s] NULL\n", name); break;
          default: snprintf(line, sizeof(line), "[%s] %s\n", name, luaL_typename(L, -1)); break;
        }
        lua_pop(L, 1);
        luaL_addstring(&b, line);
      }
    luaL_pushresult(&b);
    bytes += lua_rawlen(L, -1);
    lua_pop(L, 1);
  }
  g_state->counters["text_bytes"] = double(bytes) / double(g_state->iterations());
  return 0;
}

const char LUA_RECURSION[] = "local rec\n"
                             "rec = function(n, a)\n"
                             "  local b, c, d, e, f, g = a + 1, \"text\", {1, 2, 3}, {k = 1}, 1.5, nil\n"
                             "  local h, i = true, rec\n"
                             "  if n == 0 then loop() return 0 end\n"
                             "  local r = rec(n - 1, a + 1); return r\n"
                             "end\n"
                             "return rec(19, 0)\n";

void BM_LuaCallStackText(benchmark::State &state)
{
  lua_State *L = luaL_newstate();
  luaL_openlibs(L);
  lua_register(L, "loop", &lua_stack_loop);
  g_state = &state;
  if (luaL_loadstring(L, LUA_RECURSION) != LUA_OK || lua_pcall(L, 0, 0, 0) != LUA_OK)
    state.SkipWithError("the Lua recursion failed");
  lua_close(L);
  state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_LuaCallStackText);
} // namespace

int main(int argc, char **argv)
{
  return bench_main_with_ratios(argc, argv,
    {
      {"modules_files_vs_floor", "BM_ModulesFromFiles", "BM_FloorCompileAndCall"},
      {"modules_vromfs_vs_floor", "BM_ModulesFromVromfs", "BM_FloorCompileAndCall"},
      {"modules_vromfs_vs_files", "BM_ModulesFromVromfs", "BM_ModulesFromFiles"},
      {"modules_files_vs_lua_require", "BM_ModulesFromFiles", "BM_LuaRequireFromFiles"},
      {"floor_vs_lua_require", "BM_FloorCompileAndCall", "BM_LuaRequireFromFiles"},
      {"callstack_text_vs_lua", "BM_CallStackText", "BM_LuaCallStackText"},
    });
}
