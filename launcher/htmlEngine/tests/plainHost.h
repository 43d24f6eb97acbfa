// Test support without a window: a container host for litehtml documents that makes no elements of the engine's
// own and has no images.
#pragma once
#include <heContainer.h>
#include <string>

class PlainHost final : public htmlengine::IContainerHost
{
public:
  litehtml::element::ptr createElement(const char *, const litehtml::string_map &,
                                       const std::shared_ptr<litehtml::document> &) override
  {
    return nullptr;
  }
  void requestImage(const std::string &) override {}
  const htmlengine::Image *findImage(const std::string &) override { return nullptr; }
  // Every imported sheet has this text.
  void importCss(const std::string &, std::string &text) override { text = importText; }
  void clientSize(int &w, int &h) override { w = 640, h = 480; }
  void setCursor(const char *) override {}
  std::string importText;
};
