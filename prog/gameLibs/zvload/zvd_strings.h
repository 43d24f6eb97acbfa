// The downloader's list of strings behind IZovix2Strings.
#pragma once
#include "zvd_downloader.h"
#include <zovix2/zv_types.h>

// Wraps a string vector for readers of the interface. free() deletes the object, so it may be
// called only on one made with new, never on a list built on the stack.
class ZvdStrings : public IZovix2Strings
{
public:
  ZvdStrings() = default;
  explicit ZvdStrings(zv::string_vector items) : items(std::move(items)) {}
  virtual ~ZvdStrings() = default;

  void free() override { delete this; }
  unsigned count() const override { return unsigned(items.size()); }
  const char *get(unsigned i) const override { return i < items.size() ? items[i].c_str() : nullptr; }

  void add(const zv::string &s) { items.push_back(s); }

  zv::string_vector items;
};
