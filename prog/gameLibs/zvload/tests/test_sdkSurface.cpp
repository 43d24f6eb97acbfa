// The launcher includes the downloader's and the session's public headers together and links both libraries:
// the string results both hand out are the SDK's one declaration.
#include <gtest/gtest.h>
#include <zvd_callbackPrinter.h>
#include <zvd_downloader.h>
#include <zvd_testUtil.h>
#include <zvd_zvpMaker.h>
#include <zovix2Session/izovix2_results.h>
#include <zovix2Session/izovix2_session.h>
#include <string>
#include <vector>

namespace
{
std::string take(IZovix2String *s)
{
  std::string text(s->string(), s->length());
  s->free();
  return text;
}

std::vector<std::string> take(IZovix2Strings *list)
{
  std::vector<std::string> out;
  for (uint32_t i = 0; i < list->count(); i++)
    out.push_back(list->get(i));
  EXPECT_EQ(list->get(list->count()), nullptr);
  list->free();
  return out;
}

} // namespace

TEST(SdkSurface, DownloaderAndSessionHandOutTheSdkStrings)
{
  IZovix2Session *session = zovix2_create_session("game");
  ASSERT_NE(session, nullptr);
  // Signed out: the session's strings are empty, never null.
  EXPECT_EQ(take(session->getUserTokenSync()), "");
  EXPECT_EQ(take(session->getCountryCodeSync()), "");
  session->free();

  zvdtest::TempDir d;
  d.write("src/game/maps/a.bin", std::string(100, 'a'));
  d.write("src/game/b.bin", std::string(50, 'b'));
  ASSERT_TRUE(ZvFs::createTree(ZvPath(d / "dst")));
  ZvdZvpMakeOptions o;
  o.project = "game";
  o.tags = {{"pack_maps", "", "maps/*"}};
  zv::string why;
  ASSERT_TRUE(zvd_make_zvp_file(ZvPath(d / "src/game"), o, ZvPath(d / "dst/game.zvp"), why)) << why;
  IZovix2Downloader *loader = zovix2_create_downloader();
  ZvdCallbackPrinter host;
  IZovix2DownloaderProject *project = loader->registerProject("game", (d / "dst").c_str(), &host);
  ASSERT_NE(project, nullptr);
  IZovix2Zvp *zvp = project->getZvp();
  ASSERT_NE(zvp, nullptr);
  ASSERT_EQ(zvp->getFileCount(), 2u);
  EXPECT_EQ(take(zvp->getFile(1)->getPacks()), std::vector<std::string>({"maps"}));
  zvp->free();
  loader->free();
}
