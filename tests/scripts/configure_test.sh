#!/usr/bin/env bash
# configure_build (scripts/lib/configure.sh), as scripts/run and scripts/test use it: a build folder moved or
# copied elsewhere, or configured from other sources, is configured again by itself; CMake's errors are shown.
# Usage: configure_test.sh <source tree>
set -u
top=$(cd "$1" && pwd)
failed=0
fail() {
  echo "FAIL: $*"
  failed=1
}

for script in run test; do
  grep -q "configure_build $script " "$top/scripts/$script" || fail "scripts/$script does not configure through configure_build"
done
source "$top/scripts/lib/configure.sh" || { echo "FAIL: no scripts/lib/configure.sh"; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/src"
cat >"$work/src/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.20)
project(moved NONE)
if(BREAK)
  message(FATAL_ERROR "broken-on-purpose")
endif()
# Written at every configure, as GoogleTest's test lists are.
file(WRITE ${CMAKE_BINARY_DIR}/written.txt "${ONE}")
CMAKE
cp -r "$work/src" "$work/src2"

# configure <name> <sources> <build> [cmake arguments]: runs configure_build; its status, its messages in $out.
configure() {
  local name=$1 src=$2 build=$3
  shift 3
  out=$(configure_build "$name" "$src" "$build" "$@" 2>&1)
}

# A folder configured once (with a 32-bit tree inside it, as scripts/test makes) and something built in it.
prepare() {
  local build=$1
  configure first "$work/src" "$build" || fail "first configure of $build: $out"
  configure first "$work/src" "$build/i686" || fail "first configure of $build/i686: $out"
  echo built >"$build/built.txt"
}

cache_dir() { cache_value "$1/CMakeCache.txt" CMAKE_CACHEFILE_DIR; }

# Cases: how the folder came to its place, the sources it is configured from now.
for how in moved copied other-sources; do
  rm -rf "$work/one" "$work/two"
  mkdir -p "$work/one" "$work/two"
  prepare "$work/one/build"
  src="$work/src"
  case $how in
    moved) mv "$work/one/build" "$work/two/build" ;;
    copied) cp -a "$work/one/build" "$work/two/build" ;;
    other-sources) mv "$work/one/build" "$work/two/build"; configure again "$work/src" "$work/two/build"; src="$work/src2" ;;
  esac
  build="$work/two/build"
  # What CMake alone does with it (on a copy: CMake rewrites the cache as it fails).
  cp -a "$build" "$work/two/plain"
  if cmake -S "$src" -B "$work/two/plain" -G Ninja >/dev/null 2>&1; then
    fail "$how: CMake accepted the old cache by itself; the case tests nothing"
  fi
  configure again "$src" "$build" || fail "$how: configure_build failed: $out"
  [[ $out == *"again: $build holds a CMake cache made for"* ]] || fail "$how: nothing said about the old cache: $out"
  [ "$(cache_dir "$build")" = "$build" ] || fail "$how: cache names $(cache_dir "$build")"
  [ "$(cache_value "$build/CMakeCache.txt" CMAKE_HOME_DIRECTORY)" = "$src" ] || fail "$how: wrong sources in the cache"
  [ -f "$build/built.txt" ] || fail "$how: more than the cache was removed"
  [ ! -f "$build/i686/CMakeCache.txt" ] || [ "$(cache_dir "$build/i686")" = "$build/i686" ] ||
    fail "$how: the 32-bit tree keeps its old cache"
  configure again "$src" "$build/i686" || fail "$how: the 32-bit tree does not configure: $out"
  if [ "$how" = copied ]; then
    [ "$(cache_dir "$work/one/build")" = "$work/one/build" ] || fail "copied: the original folder's cache changed"
  fi
done

# A folder in its place is left as it is.
touch "$work/two/build/CMakeFiles/keep"
configure same "$work/src2" "$work/two/build" || fail "unchanged folder: $out"
[ -z "$out" ] || fail "unchanged folder: configure_build said: $out"
[ -f "$work/two/build/CMakeFiles/keep" ] || fail "unchanged folder: its CMakeFiles were removed"

# Configured again with the same arguments, the folder is left to the build (CMake's files keep their times); with
# other arguments CMake runs again.
configure args "$work/src2" "$work/args" -DONE=1 || fail "first configure with arguments: $out"
touch -d '2000-01-01' "$work/args/written.txt"
configure args "$work/src2" "$work/args" -DONE=1 || fail "same arguments: $out"
[ "$(date -r "$work/args/written.txt" +%Y)" = 2000 ] || fail "same arguments: CMake ran again"
configure args "$work/src2" "$work/args" -DONE=2 || fail "other arguments: $out"
[ "$(date -r "$work/args/written.txt" +%Y)" != 2000 ] || fail "other arguments: CMake did not run"
[ "$(cat "$work/args/written.txt")" = 2 ] || fail "other arguments: not what CMake saw"

# A configure that fails shows CMake's own error.
if configure broken "$work/src" "$work/broken" -DBREAK=ON; then
  fail "a failing configure succeeded"
fi
[[ $out == *"broken-on-purpose"* ]] || fail "CMake's error is not shown: $out"
[[ $out == *"broken: configure failed"* ]] || fail "the failure is not named: $out"

[ $failed = 0 ] && echo "configure_build: all cases passed"
exit $failed
