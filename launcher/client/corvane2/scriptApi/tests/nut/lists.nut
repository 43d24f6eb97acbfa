// The manifest listing and the list arguments of launcher.zvdownload over a sample game's manifest.
let zvd = require("launcher.zvdownload")
let kit = require("launcher.testkit")
let folder = kit.param("folder")
let name = kit.param("name")

let listing = zvd.getZvpFiles(folder, name)
kit.check(listing != null, "getZvpFiles of a placed manifest")
if (listing != null) {
  let paths = listing.files.map(@(f) f.path)
  kit.note($"files {",".join(paths)}")
  foreach (i, f in listing.files) {
    kit.check(type(f.status) == "integer", $"status of {f.path}")
    // The archive's entries are listed with the index of their archive; files of their own have none.
    if (f.path == "tools/run.sh")
      kit.check(type(f?.zip_idx) == "integer" && f.zip_idx >= 0, "an archive entry has its zip_idx")
    else {
      kit.check(!("zip_idx" in f), $"{f.path} has no zip_idx")
      kit.check(type(f.size) == "integer" && f.size > 0, $"size of {f.path}")
      kit.check(type(f.hash) == "string" && f.hash.len() > 0, $"hash of {f.path}")
    }
  }
  kit.check(listing.packs?.hd?.len() == 1, "one file in pack hd")
  let hd = listing.files[listing.packs.hd[0]]
  kit.check(hd.path == "hd/tex1.bin", $"pack hd holds {hd.path}")
  kit.check(listing.size.hd == hd.size, "size of pack hd")
  local rest = 0
  foreach (f in listing.files)
    if (f.path != "hd/tex1.bin" && !("zip_idx" in f))
      rest += f.size
  // The archive's unpacked size counts, not its own.
  kit.note($"rest {rest} counted {listing.size?["-"]}")
  kit.check("-" in listing.size, "size of files in no pack")
}
kit.check(zvd.getPacksFilesSize(folder, name, ["hd", "hd", "", 5]) == zvd.getPackFilesSize(folder, name, "hd"),
  "duplicate and empty pack names ask for hd once")
kit.check(zvd.getPacksFilesSize(folder, name, "hd") == 0, "packs that are no array")

// Bad mask arguments do nothing; the log names them.
let noCall = @() kit.fail("purify of bad masks called done")
zvd.purifyGame(folder, name, [], null, noCall)
zvd.purifyGame(folder, name, "*.tmp", 5, noCall)
zvd.purifyGame(folder, name, ["*.tmp", 3], null, noCall)
zvd.purifyGame(folder, name, 5, null, noCall)
zvd.addCleanupMask(folder, name, ["*.old", 7, "*.bak"])
zvd.addCleanupIgnoreMask(folder, name, "keep.*")
zvd.forceHttpSeed([kit.param("seed"), 12345])
zvd.forceHttpSeed(null)
kit.done()
