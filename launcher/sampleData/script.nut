// The sample launcher: shows the maker's news and installs the demo game from the site, its HTTP seed and a
// peer named on the command line:
//   --demo_site=URL  --demo_peer=HOST:PORT  --demo_game=FOLDER  [--demo_autoclose]
// Without a site the page only shows itself.
let { setTimeout } = require("tamro.workcycle")
let { loc } = require("tamro.localize")
let { subscribe } = require("eventbus")
let sciter = require("launcher.sciter")
let appWindow = require("app.window")
let zvd = require("launcher.zvdownload")
let net = require("launcher.net")
let sys = require("launcher.system")

const PROJECT = "demo"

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

function showSpeed(status) {
  let speed = status?.speed_m ?? ""
  sciter.setText("speed", speed == "" ? "" : loc("demo/speed", speed))
}

function showError(code) {
  sciter.setText("state", loc("demo/error", code))
  println($"demo: error {code}")
}

// What a click on the page's button does for the game as it stands: "install" while the folder has no game,
// "update" when the site has another version or a check found files missing or changed, "check" for a game
// whose files this run has not checked yet, "play" for a game checked or installed in this run. While a road
// runs the button is disabled and names what it does.
local action = zvd.getLocalGameVersion(gameFolder, PROJECT) == "" ? "install" : "check"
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
  finish(zvd.getLocalGameVersion(gameFolder, PROJECT) == "" ? "install" : "update")
}

function downloadGame() {
  zvd.enableContentPack(gameFolder, PROJECT, "hd")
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
  if (action == "install")
    startDownload()
  else
    zvd.checkGameVersion(gameFolder, PROJECT, "", function(hasUpdate) {
      if (hasUpdate && !busy)
        finish("update")
    }, 0)
})
