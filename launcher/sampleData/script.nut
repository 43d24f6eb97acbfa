// The sample launcher: shows the maker's news and installs the demo game from the site, its HTTP seed and a
// peer named on the command line:
//   --demo_site=URL  --demo_peer=HOST:PORT  --demo_game=FOLDER  [--demo_autoclose]
// Without a site the page only shows itself.
let { setTimeout } = require("tamro.workcycle")
let { loc } = require("tamro.localize")
let { subscribe } = require("eventbus")
let fs = require("tamro.fs")
let DataBlock = require("DataBlock")
let sciter = require("launcher.sciter")
let appWindow = require("app.window")
let zvd = require("launcher.zvdownload")
let net = require("launcher.net")
let sys = require("launcher.system")

const PROJECT = "demo"
// File statuses of the files-status record.
const FILE_COMPLETE = 1
const FILE_SKIPPED = 2

function option(name) {
  let prefix = $"--{name}="
  foreach (a in (getroottable()?.__argv ?? [])) {
    if (a == $"--{name}")
      return ""
    if (a.len() > prefix.len() && a.slice(0, prefix.len()) == prefix)
      return a.slice(prefix.len())
  }
  return null
}

let site = option("demo_site")
let peer = option("demo_peer")
let gameFolder = option("demo_game") ?? sys.makeFullPath(sys.getGameDir(), "game")
let autoClose = option("demo_autoclose") != null

sys.addLocalizationWithLang("lang.csv", "English")

// The game's content pack is on before anything looks at its files, so that a check covers what an install needs.
zvd.enableContentPack(gameFolder, PROJECT, "hd")

let stateKeys = {
  [ZV2_STATE_CHECKING] = "demo/state_checking",
  [ZV2_STATE_PREPARING] = "demo/state_checking",
  [ZV2_STATE_COPYING] = "demo/state_downloading",
  [ZV2_STATE_DOWNLOADING] = "demo/state_downloading",
  [ZV2_STATE_DONE] = "demo/state_done",
  [ZV2_STATE_SEEDING] = "demo/state_seeding",
  [ZV2_STATE_DOWNLOADING_ZVP] = "demo/state_manifest",
  [ZV2_STATE_PATCH_PREPARING] = "demo/state_patching",
  [ZV2_STATE_PATCH_GAMERES] = "demo/state_patching",
  [ZV2_STATE_PATCH_TEX] = "demo/state_patching",
  [ZV2_STATE_PATCH_FINISHING] = "demo/state_patching",
}

function showState(state) {
  let key = stateKeys?[state]
  if (key != null)
    sciter.setText("state", loc(key))
}

function showProgress(percent) {
  sciter.setStyleAttribute("#progress_bar", "width", $"{percent}%")
}

// The network status gives each rate as a figure and its unit: 0 bytes, 1 KiB, 2 MiB, 3 GiB.
let speedUnits = ["demo/unit_b", "demo/unit_kib", "demo/unit_mib", "demo/unit_gib"]

function showSpeed(status) {
  let speed = status?.speed ?? 0.0
  let unit = speedUnits?[status?.speed_m ?? -1]
  if (unit == null || speed <= 0) {
    sciter.setText("speed", "")
    return
  }
  let tenths = (speed * 10 + 0.5).tointeger()
  sciter.setText("speed", loc("demo/speed", { speed = $"{tenths / 10}.{tenths % 10}", unit = loc(unit) }))
}

// The page names the error and, when the downloader tells one, the file or the reason it met.
function showError(code) {
  let reason = loc($"demo/error_{code}", loc("demo/error_other"))
  let text = loc("demo/error", { reason = reason, code = code })
  let detail = zvd.getErrorDesc(gameFolder, PROJECT)
  sciter.setText("state", detail == "" ? text : $"{text}: {detail}")
  println($"demo: error {code}")
}

// What the folder tells of a download that did not finish: the downloader's record of an action under way (made
// before a new manifest replaces the current one) and its list of files to fetch stay from a download's start to
// its end, and the files-status record lists a file neither complete nor left out while the last download had not
// ended. Such a download goes on as an update when an older manifest is there, else as an install; null when
// nothing was under way.
function unfinishedDownload() {
  let older = fs.file_exists(sys.makeFullPath(gameFolder, $"{PROJECT}_old.zvp")) ? "update" : "install"
  if (fs.file_exists(sys.makeFullPath(gameFolder, $"{PROJECT}.zvp.unfinished"))
      || fs.file_exists(sys.makeFullPath(gameFolder, $"{PROJECT}.zvp.update")))
    return older
  let record = sys.makeFullPath(gameFolder, $"content/{PROJECT}.blk")
  if (!fs.file_exists(record))
    return null
  let blk = DataBlock()
  try {
    blk.load(record)
  }
  catch (_) {
    return null
  }
  for (local i = 0; i < blk.blockCount(); i++) {
    let status = blk.getBlock(i).getInt("status", FILE_COMPLETE)
    if (status != FILE_COMPLETE && status != FILE_SKIPPED)
      return older
  }
  return null
}

// What a click on the page's button does for the game as it stands: "install" while the folder has no game or a
// download into it did not finish (or a check found files missing) with no older version there, "update" when the
// site has another version, a check in this run found files missing or changed, or a download over an older
// version did not finish, "check" for a game whose files this run has not checked yet, "play" for a game checked
// or installed in this run. While a road runs the button is disabled and names what it does.
let gameThere = zvd.getLocalGameVersion(gameFolder, PROJECT) != ""
local action = !gameThere ? "install" : (unfinishedDownload() ?? "check")
local busy = false
local installed = false

function showButton() {
  sciter.setText("action", loc($"demo/action_{action}"))
  if (busy)
    sciter.disable("action")
  else
    sciter.enable("action")
}

function finish(next) {
  busy = false
  action = next
  showButton()
}

function onInstalled() {
  showProgress(100)
  sciter.setText("state", loc("demo/state_done"))
  finish("play")
  if (installed)
    return
  installed = true
  println("demo: installed")
  if (autoClose)
    setTimeout(3, @() appWindow.exit(0))
}

function onFailed(code) {
  showError(code)
  finish(zvd.getLocalGameVersion(gameFolder, PROJECT) == "" ? "install" : (unfinishedDownload() ?? "update"))
}

function downloadGame() {
  if (peer != null) {
    let colon = peer.indexof(":")
    if (colon != null)
      zvd.forceAddPeer(peer.slice(0, colon), peer.slice(colon + 1).tointeger())
  }
  zvd.updateGameVersion(gameFolder, PROJECT, {
    progress = showProgress
    state = showState
    done = onInstalled
    error = onFailed
    status = showSpeed
  })
}

// Install and update take the same road: the site's file list, then the files that differ from it.
function startDownload() {
  if (site == null)
    return
  busy = true
  showButton()
  // A game folder not there yet (the launcher's own "game" folder at the first start) is made for the install.
  if (!fs.dir_exists(gameFolder))
    fs.mkpath($"{gameFolder}/")
  zvd.setSeedingOn(sciter.isChecked("seeding_on"))
  // The content-delivery answer is taken as it comes: the function gives its table back unchanged.
  zvd.setupCDN(gameFolder, PROJECT, "", @(cdn) cdn)
  zvd.updateZvp(gameFolder, PROJECT, "", showProgress, showState, downloadGame, onFailed)
}

function startCheck() {
  busy = true
  showButton()
  showState(ZV2_STATE_CHECKING)
  zvd.checkFilesFast(gameFolder, PROJECT, showProgress,
    function(ok) {
      sciter.setText("state", loc(ok ? "demo/state_done" : "demo/state_broken"))
      finish(ok ? "play" : "update")
    },
    @() null)
}

function playGame() {
  let run = sys.makeFullPath(gameFolder, "bin/run.sh")
  println(sys.shellExecute("/bin/sh", run, gameFolder, SW_SHOWNORMAL) ? "demo: playing" : "demo: cannot start the game")
}

let actions = {
  install = startDownload
  update = startDownload
  check = startCheck
  play = playGame
}

subscribe("game_action", function(_) {
  if (!busy)
    actions[action]()
})

if (site != null)
  zvd.overrideZvpmaster(site)

// The page exists from here on: its button shows the action, and its check box decides seeding.
subscribe("onInitComplete", function(_) {
  sciter.setText("version", sys.getLauncherVersion())
  showButton()
  if (site == null)
    return
  net.getGameNews($"{site}/news.html", @(body) sciter.setHtml("news", body))
  // A game not there yet is installed at once; for one that is, the site tells whether it has an update.
  if (!gameThere)
    startDownload()
  else
    zvd.checkGameVersion(gameFolder, PROJECT, "", function(hasUpdate) {
      if (hasUpdate && !busy)
        finish("update")
    }, 0)
})
