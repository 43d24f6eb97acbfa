// A game folder with a local manifest of a version, and the session pointed at the fake's version service.
#pragma once
#include "zvpmasterSettings.h"
#include "zvpmasterTestKit.h"
#include <zovix2/zv_bencode.h>
#include <zovix2/zv_parserVal.h>
#include <zovix2Session/izovix2_session.h>
#include <fstream>

extern IZovix2Session *zovix2;

namespace zvpmtest
{
inline const char *const VERSION_PATH = "/zvitem/get_version.php";

inline std::string manifest_of(const std::string &project, const std::string &version)
{
  ZvParserVal root;
  root.at("zvp").at("project").assign(zv::string(project));
  root.at("zvp").at("version").assign(zv::string(version));
  zv::string out;
  ZvBencoder::bencode(root, out);
  return out;
}

class GameFolder
{
public:
  GameFolder()
  {
    char tmpl[] = "/tmp/gameFolderXXXXXX";
    path = mkdtemp(tmpl);
  }
  ~GameFolder() { ZvFs::removeTree(ZvPath(path), false); }
  void write(const std::string &name, const std::string &bytes) const
  {
    std::ofstream(path + "/" + name, std::ios::binary) << bytes;
  }
  std::string path;
};

// The real session, its manifest-master URLs at the fake.
class SessionAtFake
{
public:
  bool start(Service &svc)
  {
    before = zovix2;
    zovix2 = zovix2_create_session(nullptr);
    if (!zovix2)
      return false;
    zvpmaster_override_url(svc.fake.url("").c_str());
    // The session's own fallback address is not on this machine.
    zvpmaster_set_fallback_ip("");
    return true;
  }
  ~SessionAtFake()
  {
    if (zovix2)
      zovix2->free();
    zovix2 = before;
    zvpmaster_url = zvpmaster_default_url();
  }
  IZovix2Session *before = nullptr;
};
} // namespace zvpmtest
