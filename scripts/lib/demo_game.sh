# The sample game shared by the download demonstration and the launcher run (sourced, not run).
#   demo_make_game TOOLS WORK     builds WORK/src/demo (nested folders, a "bin" archive, a pack "hd") and its
#                                 manifest WORK/demo.zvp (project "demo", version 1.0)
#   demo_check_files TOOLS DST    checks every file of the manifest installed in DST against its SHA-1 and the
#                                 archive's entries unpacked beside it; prints "FILES BYTES ENTRIES", or one
#                                 line on stderr and returns 1

demo_make_game() {
  local tools="$1" work="$2"
  local game="$work/src/demo"
  mkdir -p "$game/data/levels" "$game/data/textures/deep/nested" "$game/bin" "$game/hd"
  echo "Demo game, built by the download demonstration." >"$game/readme.txt"
  head -c 48000000 /dev/urandom >"$game/data/levels/level1.dat"
  head -c 3500001 /dev/urandom >"$game/data/levels/level2.dat"
  head -c 777777 /dev/urandom >"$game/data/textures/deep/nested/stone.tex"
  head -c 12345 /dev/urandom >"$game/data/textures/grass.tex"
  head -c 5000000 /dev/urandom >"$game/hd/hd_textures.pak"
  head -c 2500000 /dev/urandom >"$game/hd/hd_sounds.pak"
  mkdir -p "$work/zip/lib"
  head -c 400000 /dev/urandom >"$work/zip/lib/libgame.so"
  printf '#!/bin/sh\necho demo\n' >"$work/zip/run.sh"
  (cd "$work/zip" && python3 -m zipfile -c "$game/bin/app.zip" lib run.sh)
  "$tools/zvd_make_zvp" --project demo --version 1.0 --piece-length 262144 \
    --tag bin=bin/*.zip --tag pack_hd=hd/* "$game" "$work/demo.zvp"
}

demo_check_files() {
  local tools="$1" dst="$2"
  local files=0 bytes=0 entries=0 path hash size actual
  # The listing also names the entries of the "bin" archive (without a hash): they must have been unpacked.
  while IFS='|' read -r path hash size; do
    if [ -z "$hash" ]; then
      [ -f "$dst/bin/$path" ] || { echo "archive entry $path was not unpacked" >&2; return 1; }
      entries=$((entries + 1))
      continue
    fi
    [ -f "$dst/$path" ] || { echo "$path is missing" >&2; return 1; }
    actual="$(sha1sum "$dst/$path" | cut -d' ' -f1)"
    if [ "${actual,,}" != "${hash,,}" ]; then
      echo "$path does not match the manifest's SHA-1" >&2
      return 1
    fi
    files=$((files + 1))
    bytes=$((bytes + size))
  done < <("$tools/zvd_host" zvp demo "$dst" 2>/dev/null | sed -n 's/^file [0-9]* "\([^"]*\)" "\([^"]*\)" \([0-9]*\) .*/\1|\2|\3/p')
  [ "$files" -gt 0 ] || { echo "no files in the manifest" >&2; return 1; }
  echo "$files $bytes $entries"
}
