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

let function option(name) {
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

let function showState(state) {
  let key = stateKeys?[state]
  if (key != null)
    sciter.setText("state", loc(key))
}

let function showProgress(percent) {
  sciter.setStyleAttribute("#progress_bar", "width", $"{percent}%")
}

let function showSpeed(status) {
  let speed = status?.speed_m ?? ""
  sciter.setText("speed", speed == "" ? "" : loc("demo/speed", speed))
}

let function showError(code) {
  sciter.setText("state", loc("demo/error", code))
  println($"demo: error {code}")
}

local started = false
local installed = false

let function onInstalled() {
  if (installed)
    return
  installed = true
  showProgress(100)
  sciter.setText("state", loc("demo/state_done"))
  println("demo: installed")
  if (autoClose)
    setTimeout(3, @() appWindow.exit(0))
}

let function installGame() {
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
    error = showError
    status = showSpeed
  })
}

let function startInstall() {
  if (started || site == null)
    return
  started = true
  sciter.disable("install")
  zvd.setSeedingOn(sciter.isChecked("seeding_on"))
  // The content-delivery answer is taken as it comes: the function gives its table back unchanged.
  zvd.setupCDN(gameFolder, PROJECT, "", @(cdn) cdn)
  zvd.updateZvp(gameFolder, PROJECT, "", showProgress, showState, installGame, showError)
}

subscribe("install", @(_) startInstall())

if (site != null)
  zvd.overrideZvpmaster(site)

// The page exists from here on: its check box decides seeding, and the road starts at once when a site is named.
subscribe("onInitComplete", function(_) {
  sciter.setText("version", sys.getLauncherVersion())
  if (site == null)
    return
  net.getGameNews($"{site}/news.html", @(body) sciter.setHtml("news", body))
  startInstall()
})
