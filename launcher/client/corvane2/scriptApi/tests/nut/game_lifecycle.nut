// One game's life through launcher.zvdownload: the test calls each step's root function once the step
// before has reported "<step> ok" (or failed), and looks at the game folder in between.
let zvd = require("launcher.zvdownload")
let kit = require("launcher.testkit")
let folder = kit.param("folder")
let name = kit.param("name")

let STATUS_KEYS = ["total", "downloaded", "speed", "uspeed", "rest", "http", "http_seeds", "eta", "active"]

// Records one operation's callbacks; `finish` runs on its done callback.
let function recorder(step, finish = null) {
  let r = { progress = [], states = [], done = 0, statuses = 0, packs = [] }
  r.onProgress <- function(p) {
    kit.check(type(p) == "integer", $"{step}: progress {p} is a whole number")
    kit.check(r.progress.len() == 0 || r.progress.top() != p, $"{step}: progress {p} repeated")
    r.progress.append(p)
  }
  r.onState <- @(s) r.states.append(s)
  r.onStatus <- function(t) {
    foreach (k in STATUS_KEYS)
      kit.check(k in t, $"{step}: status table without {k}")
    r.statuses++
  }
  r.onPack <- @(p) r.packs.append(p)
  r.onError <- @(e) kit.fail($"{step}: error {e}")
  r.onDone <- function() {
    r.done++
    kit.check(r.done == 1, $"{step}: done called {r.done} times")
    if (finish != null)
      finish(r)
    kit.note($"{step} ok")
  }
  return r
}

// The states in the order they came, each counted once: a later state never goes back before an earlier one.
let function checkStates(step, states, expected) {
  local at = 0
  foreach (s in states)
    if (at < expected.len() && s == expected[at])
      at++
  kit.check(at == expected.len(), $"{step}: states {states} lack {expected} in order")
}

let function checkProgressEnds(step, r) {
  kit.check(r.progress.len() > 0, $"{step}: no progress")
  kit.check(r.progress.len() == 0 || r.progress.top() == 100, $"{step}: progress ends at {r.progress.len() ? r.progress.top() : null}")
}

local installed = null

getroottable().install <- function() {
  kit.check(zvd.forceAddPeer("127.0.0.1", kit.param("peer").tointeger()), "forceAddPeer")
  zvd.forceHttpSeed([kit.param("seed")])
  zvd.enableContentPack(folder, name, "hd")
  let r = recorder("install", function(r) {
    checkProgressEnds("install", r)
    checkStates("install", r.states, [ZV2_STATE_DOWNLOADING, ZV2_STATE_DONE])
    kit.check(r.statuses > 0, "install: no network status")
  })
  installed = r
  zvd.downloadFiles(folder, name, r.onProgress, r.onState, r.onDone, r.onError, r.onStatus, r.onPack)
}

getroottable().checkClean <- function() {
  // The pack's completion comes after the download's end.
  kit.check(installed.packs.indexof("hd") != null, $"install: packs {installed.packs}")
  zvd.checkFilesFast(folder, name, @(p) null,
    function(ok) { kit.check(ok == true, "check: a clean game is reported broken"); kit.note("checkClean ok") },
    @() kit.fail("check: broken files in a clean game"))
}

getroottable().checkDamaged <- function() {
  local result = null
  zvd.checkFilesFast(folder, name, @(p) null, function(ok) { result = ok },
    function() {
      kit.check(result == false, $"damaged: check result {result} before the broken callback")
      kit.note("checkDamaged ok")
    })
}

getroottable().update <- function() {
  let r = recorder("update", function(r) {
    checkProgressEnds("update", r)
    checkStates("update", r.states, [ZV2_STATE_DONE])
  })
  // The table's members carry the callbacks; "status" and "pack" are left out: no callback of those roles.
  zvd.updateGameVersion(folder, name, { progress = r.onProgress, state = r.onState, done = r.onDone, error = r.onError })
}

// The launcher's own road: the manifest update job saves the new manifest, then the files it names follow.
getroottable().manifestUpdate <- function() {
  let jobStates = []
  let r = recorder("manifestUpdate", function(r) {
    checkProgressEnds("manifestUpdate", r)
    checkStates("manifestUpdate", r.states, [ZV2_STATE_DONE])
  })
  let filesUpdate = function() {
    kit.check(jobStates.indexof(ZV2_STATE_DOWNLOADING_ZVP) != null, $"manifestUpdate: job states {jobStates}")
    zvd.updateGameVersion(folder, name, { progress = r.onProgress, state = r.onState, done = r.onDone, error = r.onError })
  }
  zvd.updateZvp(folder, name, "", @(_) null, @(s) jobStates.append(s), filesUpdate,
    @(e) kit.fail($"manifestUpdate: manifest error {e}"))
}

getroottable().seed <- function() {
  // With seeding off, entering the seeding state would stop the action at once.
  zvd.setSeedingOn(true)
  local seen = false
  zvd.forceSeeding(folder, name, function(t) {
    foreach (k in STATUS_KEYS)
      kit.check(k in t, $"seed: status table without {k}")
    if (!seen)
      kit.note("seed ok")
    seen = true
  })
}

getroottable().purify <- function() {
  zvd.purifyGame(folder, name, ["*.tmp"], ["keep*"], @() kit.note("purify ok"))
}

getroottable().stopAndUninstall <- function() {
  zvd.stopDownload(folder, name)
  let r = recorder("stopAndUninstall")
  zvd.uninstallGame(folder, name, r.onProgress, r.onDone, r.onError)
}
