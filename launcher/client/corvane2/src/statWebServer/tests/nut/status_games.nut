// Two games for the status server: "beta" is named first, "alpha" second; the test starts each download.
let zvd = require("launcher.zvdownload")
let kit = require("launcher.testkit")

let games = {
  alpha = kit.param("folderA")
  beta = kit.param("folderB")
}
zvd.forceHttpSeed(kit.param("seed"))
zvd.enableContentPack(games.beta, "beta", "hd")
zvd.enableContentPack(games.alpha, "alpha", "hd")
// A finished game goes on seeding, so that its download stays.
zvd.setSeedingOn(true)

let function install(name, noteAtStart) {
  zvd.downloadFiles(games[name], name, @(_p) null, @(_s) null,
    @() kit.note($"install_{name} ok"), @(e) kit.fail($"{name}: error {e}"), @(_t) null, @(_p) null)
  if (noteAtStart)
    kit.note($"install_{name} ok")
}

getroottable().install_alpha <- @() install("alpha", false)
getroottable().install_beta <- @() install("beta", true)
