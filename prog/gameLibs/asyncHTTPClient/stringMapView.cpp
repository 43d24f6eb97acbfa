// The sorted header map of a response, and the checks of request header texts.
#include <algorithm>
#include <asyncHTTPClient/asyncHTTPClient.h>
#include <string.h>

namespace httprequests
{
void StringMapView::insert(std::string_view name, std::string_view value, bool replace)
{
  auto it = std::lower_bound(items.begin(), items.end(), name, [](const value_type &p, std::string_view k) { return p.first < k; });
  if (it != items.end() && it->first == name)
  {
    if (replace)
      it->second = value;
    return;
  }
  items.insert(it, {name, value});
}

StringMapView::const_iterator StringMapView::find(std::string_view name) const
{
  auto it = std::lower_bound(items.begin(), items.end(), name, [](const value_type &p, std::string_view k) { return p.first < k; });
  return it != items.end() && it->first == name ? it : items.end();
}

bool is_valid_header_name(std::string_view name)
{
  if (name.empty())
    return false;
  for (char c : name)
  {
    const unsigned char u = (unsigned char)c;
    const bool alnum = (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z');
    if (!alnum && !strchr("!#$%&'*+-.^_`|~", c))
      return false;
  }
  return true;
}

bool is_valid_header_value(std::string_view value)
{
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}
} // namespace httprequests
