// The rows of launcher.zvdownload for content delivery, version checks, the manifest update and the
// manifest-master settings, as a script calls them.
let zvd = require("launcher.zvdownload")
let kit = require("launcher.testkit")
let folder = kit.param("folder")

kit.check(zvd.setupCDN("", "demo", "", null) == false, "setupCDN without folder")
kit.check(zvd.setupCDN(folder, "", "", null) == false, "setupCDN without name")
zvd.overrideZvpmaster(kit.param("master"))
zvd.zvpmasterFallbackHosts(["127.0.0.2", 5, ""])
zvd.zvpmasterFallbackHosts("not an array")
zvd.zvpmasterFallbackIp("")
kit.check(zvd.getLocalGameVersion(folder, "demo") == "1.0", "local version")
kit.check(zvd.getLocalGameVersion(folder, "nogame") == "", "no local version")
kit.check(zvd.getLocalGameVersion("", "demo") == "", "local version without folder")
zvd.updateZvp("", "demo", "", @(_p) null, @(_s) null, @() null, @(_e) null)
zvd.checkGameVersion(folder, "nogame", "", function(update) {
  kit.check(update == true, "a game without its manifest needs an update")
  zvd.checkGameVersion(folder, "demo", "", function(update2) {
    kit.check(update2 == false, "same version")
    kit.check(zvd.setupCDN(folder, "demo", "beta", function(t) {
      kit.note($"cdn {t.country} {t.tracker_0}")
      t.min_speed = 7
      kit.done()
      return t
    }), "setupCDN started")
  }, 0)
}, 0)
