#!/bin/sh
# What an author does with the SDK, outside this tree:
#   author_round_trip.sh prefix BUILD_DIR [wine]  install BUILD_DIR into a temporary prefix (and move it)
#   author_round_trip.sh deb BUILD_DIR            build the Debian package, install it with apt
#                                                 (where CI=true and root: it changes the system;
#                                                 elsewhere unpack it into a temporary folder)
# then write a controller with karvona-new-controller, move the SDK again
# (the project must find it from PATH), build the controller against the
# installed package, run its tests (they race it on every built-in track),
# race it with the installed karvona-race against the installed samples
# (a --sweep of three top speeds, a tournament), check its export table with
# karvona-check-so and, where the tools are present, cross-build its DLL and
# pass karvona-check-dll, and build and briefly run its fuzz target. With
# "wine": race the DLL with the SDK's karvona-race.exe and its sample DLLs
# under Wine. Nothing of the source or build tree is used after installing.
# Every step is fatal; the temporary folder is removed at the end (and the
# package, when this script installed it). Exit status 77: skipped.
set -eu
mode=$1
build=$(cd "$2" && pwd)
wine_too=${3:-}
work=$(mktemp -d "${TMPDIR:-/tmp}/karvona-sdk-test.XXXXXX")
installed_package=""
cleanup() {
  if [ -n "$installed_package" ]; then
    apt-get remove -y karvona-sdk >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
say() { echo "== $*"; }
fail() { echo "$*"; exit 1; }

case "$mode" in
  prefix)
    # Installed in one place and used from another: nothing inside the
    # prefix may depend on where it was installed.
    prefix="$work/prefix"
    say "install into $work/installed, then move it to $prefix"
    cmake --install "$build" --prefix "$work/installed" >"$work/install.log"
    mv "$work/installed" "$prefix"
    if grep -rl "$work/installed" "$prefix" >/dev/null 2>&1; then
      echo "files that name the place of installation:"; grep -rl "$work/installed" "$prefix"; exit 1
    fi
    # No text file of the SDK points back into the tree it was built from.
    if grep -rlI "$build" "$prefix" >/dev/null 2>&1; then
      echo "files that name the build tree:"; grep -rlI "$build" "$prefix"; exit 1
    fi
    ;;
  deb)
    say "Debian package"
    (cd "$build" && cpack -G DEB) >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; exit 1; }
    deb=$(ls "$build"/packages/karvona-sdk_*.deb)
    dpkg-deb --field "$deb" Package Version Depends
    if [ "${CI:-}" = true ] && [ "$(id -u)" -eq 0 ]; then
      say "apt install $deb"
      installed_package=yes
      DEBIAN_FRONTEND=noninteractive apt-get install -y "$deb" >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; exit 1; }
      prefix=/usr
    else
      # Installing needs CI=true and root (it changes the system); the
      # package's own files, unpacked elsewhere, are the same SDK (its
      # paths are relative).
      say "dpkg-deb -x $deb (installing with apt needs CI=true and root)"
      dpkg-deb -x "$deb" "$work/root"
      prefix="$work/root/usr"
    fi
    if command -v lintian >/dev/null 2>&1; then
      say "lintian"
      lintian "$deb" 2>&1 | grep -v '^running with root' || true
    fi
    ;;
  *) echo "unknown mode $mode" >&2; exit 2 ;;
esac
bin="$prefix/bin"
# The author's shell: the SDK's commands on PATH, run from outside any tree.
PATH="$bin:$PATH"
export PATH
cd "$work"

say "the sample controllers come with the SDK"
"$bin/karvona-race" ferrow --no-progress --logs "$work/logs" --json "$work/ferrow.json"
grep -q '"finished": true' "$work/ferrow.json" || fail "the installed ferrow did not finish"
samples=$(ls "$prefix"/lib*/karvona/plugins/*.so "$prefix"/lib/*/karvona/plugins/*.so 2>/dev/null | wc -l)
[ "$samples" -eq 10 ] || fail "$samples sample plug-ins installed, not 10"

say "versions"
sdk_version=$("$bin/karvona-new-controller" --version | awk '{print $NF}')
"$bin/karvona-race" --version
"$bin/karvona-race" --version | grep -q "$sdk_version" || { echo "karvona-race is not of SDK $sdk_version"; exit 1; }
grep -q "KARVONA_SDK_VERSION \"$sdk_version\"" "$prefix/include/karvona/version.h" ||
  { echo "karvona/version.h is not of SDK $sdk_version"; exit 1; }

say "karvona-new-controller refuses names that are not identifiers"
newline=$(printf 'ok\nbad_')
for bad in My-Driver 9lives "" a.b "x y" test _x "$newline" "ok/../x" "$(printf 'caf\303\251')" con nul com1 lpt9; do
  if "$bin/karvona-new-controller" "$bad" "$work/bad" >/dev/null 2>&1; then
    echo "accepted the name '$bad'"; exit 1
  fi
  [ ! -e "$work/bad" ] || { echo "wrote $work/bad for the name '$bad'"; exit 1; }
done

say "an empty folder whose name reads as an option is a place for a controller"
mkdir "$work/-l"
(cd "$work" && "$bin/karvona-new-controller" dash_dir -l >/dev/null) || { echo "refused the empty folder -l"; exit 1; }
[ -f "$work/-l/CMakeLists.txt" ] || { echo "wrote nothing into -l"; exit 1; }

say "new controller"
"$bin/karvona-new-controller" first_driver "$work/first_driver"
project="$work/first_driver"
if "$bin/karvona-new-controller" first_driver "$project" >/dev/null 2>&1; then
  echo "wrote over an existing project"; exit 1
fi
if [ "$mode" = prefix ]; then
  say "move the SDK once more: the project finds it from PATH"
  mv "$prefix" "$work/moved"
  PATH=$(printf '%s' "$PATH" | sed "s|^$bin:|$work/moved/bin:|")
  prefix="$work/moved"
  bin="$prefix/bin"
fi
cd "$project"

say "build and test"
cmake --workflow --preset default >"$work/native.log" 2>&1 || { cat "$work/native.log"; exit 1; }
grep -E "tests passed" "$work/native.log"
# The template's own tests through the loader ran, not only the export check.
for test in Controller.DescribesItselfAndFillsTheTuningPair Controller.SteersTowardTheCurrentWaypoint \
            Controller.BrakesWhenTooFastForTheNextTurnAndDrivesWhenSlow Controller.TakesItsSettingsAsParameters \
            Race.FinishesEveryBuiltInTrack Race.FinishesTheDefaultTrackUnderTwoMinutes Race.ALowerTopSpeedIsSlower \
            first_driver.exports; do
  grep -Eq "Test +#[0-9]+: $test \.+ +Passed" "$work/native.log" || { echo "$test did not run and pass"; cat "$work/native.log"; exit 1; }
done

say "shared-object check"
"$bin/karvona-check-so" build/plugins/first_driver.so --exports exports.txt

say "race on the default track"
"$bin/karvona-race" build/plugins/first_driver.so --no-progress --json race.json
grep -q '"finished": true' race.json || { echo "did not finish the default track"; cat race.json; exit 1; }
grep -q '"waypoints_passed": 36' race.json || { echo "did not pass every waypoint"; exit 1; }

say "three top speeds against every sample, on every built-in track"
"$bin/karvona-race" build/plugins/first_driver.so --sweep speed=60:80:10 --with-samples --tournament \
  --no-progress --json sweep.json >sweep.txt
cat sweep.txt
python3 - sweep.json <<'PY'
import json, sys
doc = json.load(open(sys.argv[1]))
table = doc["standings"]["table"]
labels = [row["label"] for row in table]
swept = ["first_driver[speed=60]", "first_driver[speed=70]", "first_driver[speed=80]"]
assert len(labels) == 13, labels
assert all(label in labels for label in swept), labels
assert all(any(l.startswith(s) for l in labels) for s in ("ferrow", "grindle", "drassel_mini")), labels
ranks = [row["rank"] for row in table]
assert ranks == sorted(ranks), ranks
for race in doc["races"]:
    for car in race["cars"]:
        assert "error" not in car, car
        if car["label"] in swept:
            assert car["finished"], (race["track"], car["label"])
print("swept:", [(row["label"], row["rank"], row["points"]) for row in table if row["label"] in swept])
PY

if command -v i686-w64-mingw32-g++-posix >/dev/null 2>&1; then
  say "cross-build and check the DLL"
  cmake --workflow --preset windows >"$work/windows.log" 2>&1 || { cat "$work/windows.log"; exit 1; }
  "$bin/karvona-check-dll" build-windows/plugins/first_driver.dll --exports exports.txt
  if [ "$wine_too" = wine ]; then
    say "the DLL against the sample DLLs with the SDK's karvona-race.exe under Wine"
    exe=$(ls "$prefix"/lib*/karvona/windows/bin/karvona-race.exe "$prefix"/lib/*/karvona/windows/bin/karvona-race.exe \
          2>/dev/null | head -1)
    [ -n "$exe" ] || fail "the SDK holds no karvona-race.exe"
    WINEPREFIX="$work/wine" WINEDEBUG=-all DISPLAY="" WINEDLLOVERRIDES="mscoree,mshtml=" wineboot -i >/dev/null 2>&1 || true
    # A Linux path as it is: the Windows host takes "/..." for a file, not an option.
    windows_dll="$project/build-windows/plugins/first_driver.dll"
    WINEPREFIX="$work/wine" WINEDEBUG=-all DISPLAY="" timeout 300 wine "$exe" "$windows_dll" --with-samples \
      --param speed=70 --no-progress --json wine.json >wine.txt 2>&1 || { cat wine.txt; fail "karvona-race.exe failed"; }
    WINEPREFIX="$work/wine" wineserver -k >/dev/null 2>&1 || true
    cat wine.txt
    python3 - wine.json <<'PY'
import json, sys
cars = json.load(open(sys.argv[1]))["races"][0]["cars"]
assert len(cars) == 11, [c["label"] for c in cars]
mine = [c for c in cars if c["label"] == "first_driver"]
assert mine and mine[0]["finished"] and "error" not in mine[0], mine
PY
  fi
else
  say "no MinGW-w64 compiler: the DLL is not built"
fi

if [ "$mode" = prefix ] && command -v clang++ >/dev/null 2>&1; then
  say "fuzz target"
  cmake --workflow --preset fuzz >"$work/fuzz.log" 2>&1 || { cat "$work/fuzz.log"; exit 1; }
  mkdir -p "$work/corpus"
  build-fuzz/fuzz_first_driver -runs=2000 -max_total_time=30 -timeout=10 "$work/corpus" >"$work/fuzz-run.log" 2>&1 ||
    { tail -40 "$work/fuzz-run.log"; exit 1; }
  grep -o 'Done [0-9]* runs' "$work/fuzz-run.log"
fi
say "done"
