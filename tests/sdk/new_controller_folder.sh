#!/bin/sh
# A new samples/<name>/ is built by the next build, without configuring again:
#   new_controller_folder.sh SOURCE_DIR
# Copies the tree's build files, the contract, the platform layer, the loader
# and the samples into a temporary folder, configures it once (controllers
# only), builds one controller, then adds a controller folder and builds
# again: the build must find the new folder by itself.
set -eu
source_dir=$(cd "$1" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/karvona-new-folder.XXXXXX")
trap 'rm -rf "$work"' EXIT
tree="$work/tree"
mkdir -p "$tree"
for part in CMakeLists.txt cmake include platform samples loader sdk; do
  cp -R "$source_dir/$part" "$tree/$part"
done
cmake -S "$tree" -B "$work/build" -DKARVONA_BUILD_HOST=OFF -DKARVONA_BUILD_TESTS=OFF \
      -DKARVONA_BUILD_BENCHMARKS=OFF >"$work/configure.log" 2>&1 || { cat "$work/configure.log"; exit 1; }
cmake --build "$work/build" --target drassel_mini >"$work/build1.log" 2>&1 || { cat "$work/build1.log"; exit 1; }

# The new folder: drassel_mini's sources under another name.
mkdir "$tree/samples/zz_new_driver"
cp "$tree/samples/drassel_mini/"*.cpp "$tree/samples/drassel_mini/"*.h "$tree/samples/zz_new_driver/"
cp "$tree/samples/drassel_mini/exports.txt" "$tree/samples/zz_new_driver/"
sed 's/drassel_mini(/zz_new_driver(/; s/karvona_add_controller(drassel_mini/karvona_add_controller(zz_new_driver/' \
    "$tree/samples/drassel_mini/CMakeLists.txt" >"$tree/samples/zz_new_driver/CMakeLists.txt"
grep -q zz_new_driver "$tree/samples/zz_new_driver/CMakeLists.txt"

# `cmake --build` as the README runs it (every target): the build first
# checks the folder list and configures again when it changed. (A build of
# one named target cannot: that target is not known before the check.)
if ! cmake --build "$work/build" --parallel 8 >"$work/build2.log" 2>&1; then
  cat "$work/build2.log"
  echo "the build did not find the new controller folder samples/zz_new_driver"
  exit 1
fi
test -f "$work/build/plugins/zz_new_driver.so" || { echo "no plugins/zz_new_driver.so"; exit 1; }
echo "samples/zz_new_driver built by the next build: $work/build/plugins/zz_new_driver.so"
