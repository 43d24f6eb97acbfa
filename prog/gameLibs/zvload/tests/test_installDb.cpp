/*
 * Checks how ZvdStorage remembers the installations of a project on one machine and finds a file
 * of one installation in another. registerFolder writes a small entry file per installation
 * folder; loadProject, on its own thread, or loadProjectZvps, in the calling thread, reads those
 * entries and turns each installation's manifest into file records. findFile then picks a record
 * by content hash and size, leaving out the folder that asks. The database folder comes from
 * XDG_CONFIG_HOME, so a ConfigHome has to be alive before a ZvdStorage is constructed, or the test
 * would touch the user's own configuration.
 */
#include "zvd_checkTestUtil.h"
#include <zvd_fileUtils.h>
#include <zvd_installDb.h>
#include <zvd_zvp.h>
#include <zvd_zvpParse.h>

using zvdtest::InProcess;
using zvdtest::LogCapture;
using zvdtest::TempDir;

namespace
{
// XDG_CONFIG_HOME set to a value for the life of the object, the previous value restored after.
class ConfigHome
{
public:
  explicit ConfigHome(const std::string &value)
  {
    // The pointer from getenv may stop being valid once setenv changes the variable, so the value
    // is copied into a string first.
    const char *old = getenv("XDG_CONFIG_HOME");
    // Unset and set to an empty string are different states; without this flag the destructor
    // could not tell which one to bring back.
    had = old != nullptr;
    if (had)
      previous = old;
    setenv("XDG_CONFIG_HOME", value.c_str(), 1);
  }
  ~ConfigHome()
  {
    if (had)
      setenv("XDG_CONFIG_HOME", previous.c_str(), 1);
    else
      unsetenv("XDG_CONFIG_HOME");
  }

private:
  bool had = false;
  std::string previous;
};

// A temporary configuration folder and installations of the project "demo" beside it.
struct Installs
{
  // The variable already points into the temporary folder when a test body starts, so a ZvdStorage
  // declared after an Installs uses that folder.
  Installs() : home(dir / "cfg") {}
  // An installation folder with files and its manifest <folder>/demo.zvp.
  std::string install(const std::string &name, const std::vector<std::pair<std::string, std::string>> &files)
  {
    for (const auto &f : files)
    {
      dir.write(name + "/" + f.first, f.second);
      // The time is fixed before the manifest is made from these files, so a later test can shift
      // it by exactly one second and put it back.
      ZvFs::setFileTime(ZvPath(dir / (name + "/" + f.first)), 1600000000);
    }
    ZvdZvpMakeOptions o;
    o.project = "demo";
    EXPECT_TRUE(zvdtest::make_manifest(dir / name, o));
    return dir / name;
  }
  std::string db() const { return dir / "cfg/Orvik/downloads"; }
  // An entry is named by the SHA-1 of the folder path, inside a subfolder named after the project.
  // The same folder therefore leads to the same entry file, which is what keeps it to one entry
  // per folder.
  std::string entryOf(const std::string &folder) const
  {
    return db() + "/demo/" + zvd_sha1_string(folder.data(), folder.size());
  }
  // The order of these two members matters: home is built from dir, and on destruction the
  // variable is restored before the folder goes away.
  TempDir dir;
  ConfigHome home;
};

std::string sha(const std::string &s) { return zvd_sha1_string(s.data(), s.size()); }
} // namespace

TEST(ZvdStorage, FolderFromTheEnvironment)
{
  TempDir dir;
  {
    ConfigHome home(dir / "cfg");
    LogCapture log;
    ZvdStorage storage;
    EXPECT_EQ(storage.getDbFolder().str(), dir / "cfg/Orvik/downloads");
    EXPECT_TRUE(ZvFs::isDir(ZvPath(dir / "cfg/Orvik/downloads")));
    EXPECT_TRUE(log.has(".zvp DB folder " + dir / "cfg/Orvik/downloads"));
  }
  {
    // An empty value means the home folder's ".config"; what construction creates there is taken back.
    ConfigHome home("");
    const ZvPath config = ZvPath::combine(ZvFs::getHomeDir(), ".config");
    const ZvPath orvik = ZvPath::combine(config, "Orvik"), db = ZvPath::combine(orvik, "downloads");
    // Taken before the storage is constructed, since construction makes the folders that are
    // missing.
    const bool had[] = {ZvFs::dirExists(config), ZvFs::dirExists(orvik), ZvFs::dirExists(db)};
    {
      ZvdStorage storage;
      EXPECT_EQ(storage.getDbFolder(), db);
    }
    // Innermost first, so that each folder has lost what the construction put into it before its
    // own turn comes. Folders that were there before stay.
    if (!had[2])
      ZvFs::removeDir(db);
    if (!had[1])
      ZvFs::removeDir(orvik);
    if (!had[0])
      ZvFs::removeDir(config);
  }
}

TEST(ZvdStorage, RegistrationWritesOneEntryPerFolder)
{
  Installs in;
  const std::string a = in.install("a", {{"f.txt", "ff"}});
  ZvdStorage storage;
  storage.registerFolder(ZvPath(a), "demo");
  const std::string entry = in.entryOf(a);
  // The entry is a bencoded dictionary with one key, each string preceded by its length: for the
  // path "/tmp/a" it would read "d6:folder6:/tmp/ae". The substr cuts the temporary folder and the
  // slash, as read takes a relative path.
  EXPECT_EQ(in.dir.read(entry.substr(in.dir.path.size() + 1)), "d6:folder" + std::to_string(a.size()) + ":" + a + "e");
  // Known already: not written again.
  ZvFs::setFileTime(ZvPath(entry), 1000);
  storage.registerFolder(ZvPath(a), "demo");
  // A rewrite would have given the entry the current time, so the old value shows that the file
  // was left alone.
  EXPECT_EQ(ZvFs::getFileTime(ZvPath(entry)), 1000);
  // Nothing for an empty folder or project.
  storage.registerFolder(ZvPath(), "demo");
  storage.registerFolder(ZvPath(a), "");
  EXPECT_EQ(ZvFs::findFiles(ZvPath(in.db()), "*", true).size(), 1u);
  // A project folder that cannot be made.
  in.dir.write("cfg/Orvik/downloads/blocked", "file, not folder");
  LogCapture log;
  // A plain file already has the name the project folder would need, so the folder cannot be made
  // and the failure is only logged.
  storage.registerFolder(ZvPath(a), "blocked");
  EXPECT_TRUE(log.has("Couldn't create folder " + in.db() + "/blocked"));
}

TEST(ZvdStorage, LoaderThreadIndexesInstallationsAndFindFileAsksOthers)
{
  Installs in;
  // The shared content lies under different paths in the two installations, so a match can only
  // come from its hash and size. The counts expected below are 3 files here and 2 in the other, 5
  // together.
  const std::string a = in.install("a", {{"same.txt", "shared"}, {"only-a.txt", "aaa"}, {"dir/x.bin", "xx"}});
  const std::string b = in.install("b", {{"other/same.txt", "shared"}, {"only-b.txt", "bbb"}});
  LogCapture log;
  {
    // Registration through the downloader writes the entries and queues the project.
    InProcess first(a);
    InProcess second(b);
    ASSERT_TRUE(ZvFs::fileExists(ZvPath(in.entryOf(a))));
    ASSERT_TRUE(ZvFs::fileExists(ZvPath(in.entryOf(b))));
  }
  EXPECT_TRUE(log.has("Creating thread \"Shared projects loader\"..."));

  // A new storage starts without records; what it learns comes from the entries on disk.
  ZvdStorage storage;
  EXPECT_TRUE(storage.loadProject("demo"));
  // The records arrive from the loader thread, so the test has to poll for them.
  ASSERT_TRUE(zvdtest::wait_until([&] { return storage.getDbSize() == 5; })) << storage.getDbSize();
  EXPECT_TRUE(log.has("Registered 3 files from " + a + "/demo.zvp"));
  EXPECT_TRUE(log.has("Registered 2 files from " + b + "/demo.zvp"));
  // False only says that no new thread was started. The project is queued all the same, and the
  // second pass adds its 5 records to the 5 already there instead of replacing them.
  EXPECT_FALSE(storage.loadProject("demo")) << "the thread runs already";
  ASSERT_TRUE(zvdtest::wait_until([&] { return storage.getDbSize() == 10; })) << "loaded again, new folder records";

  // From the other installation, never from the asking one.
  EXPECT_EQ(storage.findFile(sha("shared"), ZvPath(a), 6).str(), b + "/other/same.txt");
  EXPECT_EQ(storage.findFile(sha("shared"), ZvPath(b), 6).str(), a + "/same.txt");
  EXPECT_EQ(storage.findFile(sha("aaa"), ZvPath(a), 3).str(), "");
  EXPECT_EQ(storage.findFile(sha("aaa"), ZvPath(b), 3).str(), a + "/only-a.txt");
  EXPECT_EQ(storage.findFile(sha("aaa"), ZvPath(b), 4).str(), "") << "another size";
  EXPECT_EQ(storage.findFile(sha("unknown"), ZvPath(b), 3).str(), "");
  // A time one second off is not the file the manifest describes: skipped.
  ZvFs::setFileTime(ZvPath(a + "/only-a.txt"), 1600000001);
  EXPECT_EQ(storage.findFile(sha("aaa"), ZvPath(b), 3).str(), "");
  ZvFs::setFileTime(ZvPath(a + "/only-a.txt"), 1600000000);
  ZvFs::removeFile(ZvPath(b + "/other/same.txt"));
  // The asking folder still holds its own copy, but that one is never an answer, and the other
  // copy is gone.
  EXPECT_EQ(storage.findFile(sha("shared"), ZvPath(a), 6).str(), "") << "vanished";
  storage.shutdown();
}

TEST(ZvdStorage, DeadAndUndecodableEntriesAreRemoved)
{
  Installs in;
  const std::string good = in.install("good", {{"g.txt", "g"}});
  const std::string gone = in.install("gone", {{"x.txt", "x"}});
  const std::string bare = in.dir / "bare";
  ZvFs::createTree(ZvPath(bare));
  const std::string broken = in.install("broken", {{"y.txt", "y"}});
  in.dir.write("broken/demo.zvp", "not a manifest");
  ZvdStorage storage;
  for (const std::string &f : {good, gone, bare, broken})
    storage.registerFolder(ZvPath(f), "demo");
  // The folder is deleted after its registration, so its entry outlives it.
  ZvFs::removeTree(ZvPath(gone), false);
  in.dir.write("cfg/Orvik/downloads/demo/garbage", "\xff\x01 no bencode");
  // Valid bencode, the dictionary {"one": 1}, but without the "folder" key.
  in.dir.write("cfg/Orvik/downloads/demo/nofolder", "d3:onei1ee");
  // An entry being written right now (its temporary file) is not an entry yet.
  in.dir.write("cfg/Orvik/downloads/demo/.0123abcd.Xy12Zq", "d6:fol");

  LogCapture log;
  // Runs in the calling thread, so the results can be checked at once without polling.
  storage.loadProjectZvps("demo");
  const auto dead = [&](const std::string &folder, const std::string &entry) {
    return log.has("Folder " + folder + " from " + entry + " doesn't exist or have no proper .zvp file");
  };
  EXPECT_TRUE(dead(gone, in.entryOf(gone))) << log.all();
  EXPECT_TRUE(dead(bare, in.entryOf(bare)));
  EXPECT_TRUE(dead(broken, in.entryOf(broken)));
  // No folder could be read from these two entries, so the message has an empty name in its place.
  EXPECT_TRUE(dead("", in.db() + "/demo/garbage"));
  EXPECT_TRUE(dead("", in.db() + "/demo/nofolder"));
  const ZvPathSet left = ZvFs::findFiles(ZvPath(in.db() + "/demo"), "*", false);
  EXPECT_EQ(left, (ZvPathSet{ZvPath(in.entryOf(good)), ZvPath(in.db() + "/demo/.0123abcd.Xy12Zq")}));
  // Only the one file of the good installation became a record.
  EXPECT_EQ(storage.getDbSize(), 1u);
  // A project that nobody registered has no folder: nothing happens.
  storage.loadProjectZvps("nobody");
}

TEST(ZvdStorage, StopLeavesTheEntries)
{
  Installs in;
  const std::string a = in.install("a", {{"f.txt", "f"}});
  const std::string b = in.install("b", {{"g.txt", "g"}});
  ZvdStorage storage;
  storage.registerFolder(ZvPath(a), "demo");
  storage.registerFolder(ZvPath(b), "demo");
  storage.shutdown();
  // After a shutdown the load ends without records. An entry that was not looked at must not be
  // taken for a dead one, or stopping early would delete good registrations.
  storage.loadProjectZvps("demo");
  EXPECT_EQ(storage.getDbSize(), 0u);
  EXPECT_TRUE(ZvFs::fileExists(ZvPath(in.entryOf(a))));
  EXPECT_TRUE(ZvFs::fileExists(ZvPath(in.entryOf(b))));
  // addZvp after a stop parses and adds nothing.
  EXPECT_TRUE(storage.addZvp(ZvPath(a), ZvPath(a + "/demo.zvp")));
  // The true above speaks of the manifest having been parsed, not of records having been added; a
  // manifest that does not exist gives false even now.
  EXPECT_EQ(storage.getDbSize(), 0u);
  EXPECT_FALSE(storage.addZvp(ZvPath(a), ZvPath(a + "/missing.zvp")));
}

TEST(ZvdStorage, DuplicatePathsKeepTheFirstRecord)
{
  Installs in;
  const std::string a = in.install("a", {{"one.txt", "same"}, {"two.txt", "same"}});
  ZvdStorage storage;
  storage.shutdown(); // the loader never runs: loading happens here
  ZvdStorage fresh;
  // Manifests can be added directly, without an entry on disk. Both files have the same content,
  // so all their records share one hash.
  EXPECT_TRUE(fresh.addZvp(ZvPath(a), ZvPath(a + "/demo.zvp")));
  EXPECT_EQ(fresh.getDbSize(), 2u);
  EXPECT_TRUE(fresh.addZvp(ZvPath(a), ZvPath(a + "/demo.zvp")));
  EXPECT_EQ(fresh.getDbSize(), 4u) << "a second folder record for the same installation";
  // Records are in folder then path order: the first folder's "one.txt" answers.
  EXPECT_EQ(fresh.findFile(sha("same"), ZvPath(in.dir / "other"), 4).str(), a + "/one.txt");
}
