// The text dump of a parsed source as one string, for golden files and dump tests.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace sqtest
{
// The dump of the source's tree (sq_dumpast over a kept tree), or nothing when the parse fails; the sink
// also checks that no piece is longer than 255 bytes.
std::optional<std::string> dump_source(std::string_view source, bool keepComments, bool printLocations,
  const char *sourceName = "golden.nut");
} // namespace sqtest
