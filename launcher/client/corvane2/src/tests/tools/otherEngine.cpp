// An HTML engine library of another table version, which the launcher must refuse.
#include <htmlEngineApi.h>

extern "C" __attribute__((visibility("default"))) const HtmlEngineApi *SciterAPI(void)
{
  static HtmlEngineApi table{};
  table.version = HTML_ENGINE_API_VERSION + 98;
  return &table;
}
