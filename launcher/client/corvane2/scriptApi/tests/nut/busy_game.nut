// A download kept busy by a throttled seed: pausing and resuming it while it downloads.
let zvd = require("launcher.zvdownload")
let kit = require("launcher.testkit")
let folder = kit.param("folder")
let name = kit.param("name")

getroottable().start <- function() {
  zvd.forceAddPeer("127.0.0.1", kit.param("peer").tointeger())
  zvd.forceHttpSeed(kit.param("seed"))
  local paused = false
  zvd.downloadFiles(folder, name, @(p) null,
    function(s) {
      if (s != ZV2_STATE_DOWNLOADING || paused)
        return
      paused = true
      kit.check(zvd.pauseDownload(folder, name) == true, "pause while downloading")
      kit.check(zvd.resumeDownload(folder, name) == true, "resume")
      kit.note("start ok")
    },
    @() kit.fail("the throttled download ended"), @(e) kit.note($"error {e}"), @(t) null, @(p) null)
}
