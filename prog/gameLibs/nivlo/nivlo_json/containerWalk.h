// The containers on the path of one conversion of script values, so that a
// value that contains itself or nests too deeply is cut (as null) with one
// error line per conversion.
#pragma once
#include <algorithm>
#include <debug/tmv_log.h>
#include <nivlo/nivlo_json/jsoncpp.h>
#include <vector>

namespace nivlo_json
{
struct ContainerWalk
{
  std::vector<const void *> path;
  bool reported = false;

  // False (with the error line, once) when the container may not be entered.
  bool enter(const void *container, const char *what)
  {
    const bool cycle = std::find(path.begin(), path.end(), container) != path.end();
    if (!cycle && path.size() < size_t(NIVLO_JSON_MAX_DEPTH))
    {
      path.push_back(container);
      return true;
    }
    if (!reported)
      logerr("%s: %s, converted as null", what,
        cycle ? "a container that contains itself" : "nesting deeper than 200 levels");
    reported = true;
    return false;
  }
  void leave() { path.pop_back(); }
};
} // namespace nivlo_json
