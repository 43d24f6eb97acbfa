// The engine as the launcher loads it: by path with dlopen, from a program that does not link it.
#include <htmlEngineApi.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <string>
#include <vector>

TEST(HtmlEngineLoad, DlopenFindsTheTableOfThisVersion)
{
  void *lib = dlopen(HTML_ENGINE_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  auto *entry = reinterpret_cast<HtmlEngineEntry *>(dlsym(lib, "SciterAPI"));
  ASSERT_NE(entry, nullptr);
  const HtmlEngineApi *api = entry();
  ASSERT_NE(api, nullptr);
  EXPECT_EQ(api->version, HTML_ENGINE_API_VERSION);
  // Every slot is filled.
  const void *const *slots = reinterpret_cast<const void *const *>(&api->createWindow);
  const size_t count = (sizeof(HtmlEngineApi) - offsetof(HtmlEngineApi, createWindow)) / sizeof(void *);
  for (size_t i = 0; i < count; i++)
    EXPECT_NE(slots[i], nullptr) << "slot " << i;
  // Without a display no window can be made, and the calls that need one refuse.
  const HeRect frame{0, 0, 100, 100};
  if (!getenv("DISPLAY"))
  {
    EXPECT_EQ(api->createWindow(HE_WF_TITLEBAR, &frame, nullptr, nullptr, nullptr), nullptr);
  }
  EXPECT_EQ(api->loadHtml(nullptr, nullptr, 0, nullptr), 0);
  EXPECT_EQ(dlsym(lib, "_ZN10htmlengine6Window6createEjPK6HeRect"), nullptr);
  // Kept loaded, as the launcher keeps it.
}

TEST(HtmlEngineLoad, ExportsOnlyItsEntry)
{
  FILE *p = popen("nm -D --defined-only " HTML_ENGINE_PATH, "r");
  ASSERT_NE(p, nullptr);
  std::vector<std::string> names;
  char line[512];
  while (fgets(line, sizeof line, p))
  {
    std::string s(line);
    const size_t sp = s.rfind(' ');
    names.push_back(s.substr(sp + 1, s.find_last_not_of("\n") - sp));
  }
  ASSERT_EQ(pclose(p), 0);
  EXPECT_EQ(names, std::vector<std::string>{"SciterAPI"});
}
