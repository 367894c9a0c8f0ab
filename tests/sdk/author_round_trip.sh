#!/bin/sh
# What an author does with the SDK, outside this tree:
#   author_round_trip.sh prefix BUILD_DIR   install BUILD_DIR into a temporary prefix (and move it)
#   author_round_trip.sh deb BUILD_DIR      build the Debian package, install it with apt
#                                           (only where CI=true and root: it changes the system)
# then write a controller with karvona-new-controller, build it against the
# installed package, run its tests, race it with the installed karvona-race
# (it must finish the default track), check its export table with
# karvona-check-so and, where the tools are present, cross-build its DLL and
# pass karvona-check-dll, and build and briefly run its fuzz target.
# Every step is fatal; the temporary folder is removed at the end (and the
# package, when this script installed it). Exit status 77: skipped.
set -eu
mode=$1
build=$(cd "$2" && pwd)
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
    ;;
  deb)
    say "Debian package"
    (cd "$build" && cpack -G DEB) >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; exit 1; }
    deb=$(ls "$build"/packages/karvona-sdk_*.deb)
    dpkg-deb --field "$deb" Package Version Depends
    if [ "${CI:-}" != true ] || [ "$(id -u)" -ne 0 ]; then
      echo "the package is built; installing it needs CI=true and root (it changes the system): skipped"
      exit 77
    fi
    say "apt install $deb"
    installed_package=yes
    DEBIAN_FRONTEND=noninteractive apt-get install -y "$deb" >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; exit 1; }
    prefix=/usr
    ;;
  *) echo "unknown mode $mode" >&2; exit 2 ;;
esac
bin="$prefix/bin"

say "versions"
sdk_version=$("$bin/karvona-new-controller" --version | awk '{print $NF}')
"$bin/karvona-race" --version
"$bin/karvona-race" --version | grep -q "$sdk_version" || { echo "karvona-race is not of SDK $sdk_version"; exit 1; }
grep -q "KARVONA_SDK_VERSION \"$sdk_version\"" "$prefix/include/karvona/version.h" ||
  { echo "karvona/version.h is not of SDK $sdk_version"; exit 1; }

say "karvona-new-controller refuses names that are not identifiers"
newline=$(printf 'ok\nbad_')
for bad in My-Driver 9lives "" a.b "x y" test _x "$newline" "ok/../x" "$(printf 'caf\303\251')"; do
  if "$bin/karvona-new-controller" "$bad" "$work/bad" >/dev/null 2>&1; then
    echo "accepted the name '$bad'"; exit 1
  fi
  [ ! -e "$work/bad" ] || { echo "wrote $work/bad for the name '$bad'"; exit 1; }
done

say "new controller"
"$bin/karvona-new-controller" first_driver "$work/first_driver"
project="$work/first_driver"
if "$bin/karvona-new-controller" first_driver "$project" >/dev/null 2>&1; then
  echo "wrote over an existing project"; exit 1
fi
cd "$project"

say "build and test"
cmake --workflow --preset default >"$work/native.log" 2>&1 || { cat "$work/native.log"; exit 1; }
grep -E "tests passed" "$work/native.log"
# The template's own tests through the loader ran, not only the export check.
for test in Controller.DescribesItselfAndFillsTheTuningPair Controller.SteersTowardTheCurrentWaypoint \
            Controller.BrakesWhenTooFastForTheNextTurnAndDrivesWhenSlow first_driver.exports; do
  grep -Eq "Test +#[0-9]+: $test \.+ +Passed" "$work/native.log" || { echo "$test did not run and pass"; cat "$work/native.log"; exit 1; }
done

say "shared-object check"
"$bin/karvona-check-so" build/plugins/first_driver.so --exports exports.txt

say "race on the default track"
"$bin/karvona-race" build/plugins/first_driver.so --no-progress --json race.json
grep -q '"finished": true' race.json || { echo "did not finish the default track"; cat race.json; exit 1; }
grep -q '"waypoints_passed": 36' race.json || { echo "did not pass every waypoint"; exit 1; }

if command -v i686-w64-mingw32-g++-posix >/dev/null 2>&1; then
  say "cross-build and check the DLL"
  cmake --workflow --preset windows >"$work/windows.log" 2>&1 || { cat "$work/windows.log"; exit 1; }
  "$bin/karvona-check-dll" build-windows/plugins/first_driver.dll --exports exports.txt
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
