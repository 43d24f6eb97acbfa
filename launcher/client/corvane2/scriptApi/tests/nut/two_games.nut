// Two games installed at once in two folders: each one's callbacks hear only of their own game.
let zvd = require("launcher.zvdownload")
let kit = require("launcher.testkit")

let games = [
  { folder = kit.param("folderA"), name = kit.param("nameA"), peer = kit.param("peerA") },
  { folder = kit.param("folderB"), name = kit.param("nameB"), peer = kit.param("peerB") },
]
zvd.forceHttpSeed(kit.param("seed"))
local finished = 0
foreach (g in games) {
  let game = g
  zvd.forceAddPeer("127.0.0.1", game.peer.tointeger())
  zvd.enableContentPack(game.folder, game.name, "hd")
  game.done <- 0
  game.last <- -1
  zvd.downloadFiles(game.folder, game.name,
    function(p) {
      // Each project's own last percent: a repeat would mean the other game's report came through.
      kit.check(p != game.last, $"{game.name}: progress {p} repeated")
      game.last = p
    },
    @(s) null,
    function() {
      game.done++
      kit.check(game.done == 1, $"{game.name}: done twice")
      kit.check(zvd.zvpExist(game.folder, game.name), $"{game.name}: manifest")
      kit.note($"{game.name} done")
      finished++
      if (finished == games.len())
        kit.done()
    },
    @(e) kit.fail($"{game.name}: error {e}"), @(t) null,
    @(p) kit.check(p == "hd" || p == "-", $"{game.name}: pack {p}"))
}
