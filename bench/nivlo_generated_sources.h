// Generated script text in both languages for the compile and analysis benchmarks: one module table whose
// functions have locals, arithmetic, ifs, loops, table literals, calls and string literals, written as Nivlo
// and as the same program in Lua, until the Nivlo text holds `bytes`.
#pragma once
#include <stdio.h>
#include <string>

struct NivloLuaSources
{
  std::string nivlo, lua;
};

// Functions are numbered from `first` (a script's locals are limited to 255 per function, so they are slots
// of the module table); modules made with different numbers define different functions.
inline NivloLuaSources generate_nivlo_lua_sources(size_t bytes, unsigned first = 1)
{
  NivloLuaSources s;
  s.nivlo.reserve(bytes + 4096);
  s.lua.reserve(bytes + 4096);
  char buf[2048];
  snprintf(buf, sizeof buf, "// generated module\nlocal M = {}\nM.f_%u <- function(a, b, c) { return a + b + c }\n",
    first - 1);
  s.nivlo += buf;
  snprintf(buf, sizeof buf, "-- generated module\nlocal M = {}\nfunction M.f_%u(a, b, c) return a + b + c end\n",
    first - 1);
  s.lua += buf;
  for (unsigned i = first; s.nivlo.size() < bytes; ++i)
  {
    const unsigned p = i - 1, k = i % 97 + 3;
    snprintf(buf, sizeof buf,
      "// helper %u\n"
      "M.f_%u <- function(a, b, c) {\n"
      "  local x = a * %u + b / 2 - (c %% 7)\n"
      "  local y = (x << 2) + 0x%X - %u.5\n"
      "  local t = { name = \"item_%u\", count = %u, ratio = 0.25, list = [1, 2, %u], tag = \"a\\tb\\n\" }\n"
      "  if (x > %u && b != 0) {\n"
      "    x = M.f_%u(x, b, 1) + t.count\n"
      "  } else {\n"
      "    x = -x\n"
      "  }\n"
      "  for (local n = 0; n < %u; n++) {\n"
      "    y += n * 3\n"
      "  }\n"
      "  return x + y + t.count\n"
      "}\n",
      i, i, k, i * 7, k, i, i, k, k, p, k);
    s.nivlo += buf;
    snprintf(buf, sizeof buf,
      "-- helper %u\n"
      "function M.f_%u(a, b, c)\n"
      "  local x = a * %u + b / 2 - (c %% 7)\n"
      "  local y = (x << 2) + 0x%X - %u.5\n"
      "  local t = { name = \"item_%u\", count = %u, ratio = 0.25, list = {1, 2, %u}, tag = \"a\\tb\\n\" }\n"
      "  if x > %u and b ~= 0 then\n"
      "    x = M.f_%u(x, b, 1) + t.count\n"
      "  else\n"
      "    x = -x\n"
      "  end\n"
      "  for n = 0, %u - 1 do\n"
      "    y = y + n * 3\n"
      "  end\n"
      "  return x + y + t.count\n"
      "end\n",
      i, i, k, i * 7, k, i, i, k, k, p, k);
    s.lua += buf;
  }
  s.nivlo += "return M\n";
  s.lua += "return M\n";
  return s;
}
