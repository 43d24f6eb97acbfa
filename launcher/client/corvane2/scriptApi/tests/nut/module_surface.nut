// The module's constants, its process-wide functions and its answers to bad arguments.
let zvd = require("launcher.zvdownload")
let kit = require("launcher.testkit")

kit.check(ZV2_STATE_DONE == 5, "global ZV2_STATE_DONE")
kit.check(zvd.ZV2_STATE_DONE == 5, "module ZV2_STATE_DONE")
let expected = {
  ZV2_STATE_UNKNOWN = 0, ZV2_STATE_CHECKING = 1, ZV2_STATE_PREPARING = 2, ZV2_STATE_COPYING = 3,
  ZV2_STATE_DOWNLOADING = 4, ZV2_STATE_DONE = 5, ZV2_STATE_SEEDING = 6, ZV2_STATE_DOWNLOADING_ZVP = 7,
  ZV2_STATE_PATCH_PREPARING = 8, ZV2_STATE_PATCH_GAMERES = 9, ZV2_STATE_PATCH_TEX = 10,
  ZV2_STATE_PATCH_FINISHING = 11, ZV2_ERROR_UNKNOWN = 0, ZV2_ERROR_ACCESS_RIGHTS = 1, ZV2_ERROR_SPACE = 2,
  ZV2_ERROR_DISK = 5, ZV2_ERROR_UNPACKING_ARCHIVE = 6, ZV2_ERROR_FILE_LOCKED = 7, ZV2_ERROR_ZVP = 4,
  ZV2_ERROR_ZVP_ACCESS = 9, ZV2_ERROR_NO_ZVP_DOWNLOADED = 10
}
foreach (name, value in expected)
  kit.check(zvd?[name] == value, $"constant {name}")

kit.check(zvd.getTimeDiff(false) == 0, "first getTimeDiff")
kit.check(zvd.getTimeDiff(true) == 0, "getTimeDiff with reset")
let step = zvd.getRespatchStep()
kit.check(type(step) == "array" && step.len() == 2 && step[0] == 0 && step[1] == 0, "getRespatchStep")
kit.check(zvd.isLauncherRestartNeeded() == false, "isLauncherRestartNeeded")
kit.check(zvd.launcherHasUpdate() == false, "launcherHasUpdate")

kit.check(zvd.forceAddPeer("", 6881) == false, "forceAddPeer without host")
kit.check(zvd.forceAddPeer("127.0.0.1", 0) == false, "forceAddPeer without port")
kit.check(zvd.forceAddPeer("no.such.host.invalid", 6881) == true, "forceAddPeer of an unresolved host")

let folder = kit.param("folder")
// Names that are no single path component, and empty folders, are refused with the row's empty result.
foreach (bad in [["", "game"], [folder, ""], [folder, "."], [folder, ".."], [folder, "a/b"], [folder, "a\\b"]]) {
  let [f, n] = bad
  kit.check(zvd.zvpExist(f, n) == false, $"zvpExist {f} {n}")
  kit.check(zvd.pauseDownload(f, n) == false, $"pauseDownload {f} {n}")
  kit.check(zvd.resumeDownload(f, n) == false, $"resumeDownload {f} {n}")
  kit.check(zvd.getErrorDesc(f, n) == "", $"getErrorDesc {f} {n}")
  kit.check(zvd.getPackFilesSize(f, n, "x") == 0, $"getPackFilesSize {f} {n}")
  kit.check(zvd.getPacksFilesSize(f, n, ["x"]) == 0, $"getPacksFilesSize {f} {n}")
  kit.check(zvd.getZvpFiles(f, n) == null, $"getZvpFiles {f} {n}")
  zvd.downloadFiles(f, n, @(p) null, @(s) null, @() null, @(e) null, @(s) null, @(p) null)
  zvd.stopDownload(f, n)
  zvd.addCleanupMask(f, n, "*.tmp")
}

// A project without a manifest.
kit.check(zvd.zvpExist(folder, "nogame") == false, "zvpExist without manifest")
kit.check(zvd.getZvpFiles(folder, "nogame") == null, "getZvpFiles without manifest")
kit.check(zvd.getPacksFilesSize(folder, "nogame", ["a", "a", "", 3]) == 0, "getPacksFilesSize without manifest")
kit.check(zvd.getErrorDesc(folder, "nogame") == "", "getErrorDesc without error")
kit.check(zvd.pauseDownload(folder, "nogame") == false, "pauseDownload of an idle project")
kit.check(zvd.resumeDownload(folder, "nogame") == true, "resumeDownload")
kit.done()
