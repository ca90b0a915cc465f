# Shared by scripts/test and scripts/run: configures a build folder with CMake.

# cache_value <CMakeCache.txt> <name>: the value of one entry of a CMake cache.
cache_value() {
  sed -n "s/^$2:[A-Z]*=//p" "$1" | head -n 1
}

# clear_moved_cache <who> <top> <build>: a build folder moved or copied elsewhere keeps a CMake cache that names
# its old folder, which CMake refuses. Every such cache, the folder's own and those of the folders right inside
# it (the 32-bit tree), loses its cache and CMakeFiles, so that the next configure starts afresh there; what was
# built stays.
clear_moved_cache() {
  local who=$1 top=$2 build=$3 cache dir home made
  top=$(cd "$top" && pwd -P) || return 1
  for cache in "$build/CMakeCache.txt" "$build"/*/CMakeCache.txt; do
    [ -f "$cache" ] || continue
    dir=$(cd "$(dirname "$cache")" && pwd -P) || return 1
    home=$(cache_value "$cache" CMAKE_HOME_DIRECTORY)
    made=$(cache_value "$cache" CMAKE_CACHEFILE_DIR)
    [ -n "$home" ] && [ -d "$home" ] && home=$(cd "$home" && pwd -P)
    [ -n "$made" ] && [ -d "$made" ] && made=$(cd "$made" && pwd -P)
    if [ "$home" != "$top" ] || [ "$made" != "$dir" ]; then
      echo "$who: $dir holds a CMake cache made for the folder ${made:-?} of the sources ${home:-?} (moved or" \
        "copied?); removing its CMakeCache.txt and CMakeFiles and configuring it again" >&2
      rm -rf "$dir/CMakeCache.txt" "$dir/CMakeFiles" || return 1
    fi
  done
}

# configure_build <who> <top> <build> <cmake arguments...>: configures <build> from the sources <top> with Ninja,
# first clearing a moved folder's caches. CMake's output is shown only when it fails. A folder already configured
# with the same arguments is left to the build, which configures again by itself when a CMake file changed (so
# the files CMake writes keep their times, and the test lists made from them stay up to date).
configure_build() {
  local who=$1 top=$2 build=$3 log args
  shift 3
  clear_moved_cache "$who" "$top" "$build" || { echo "$who: could not clear the old CMake cache in $build" >&2; return 1; }
  mkdir -p "$build" || return 1
  args=$(printf '%q ' -S "$top" -B "$build" -G Ninja "$@")
  if [ -f "$build/CMakeCache.txt" ] && [ -f "$build/build.ninja" ] &&
    [ "$(cat "$build/configure.args" 2>/dev/null)" = "$args" ]; then
    return 0
  fi
  rm -f "$build/configure.args"
  log="$build/configure.log"
  if ! cmake -S "$top" -B "$build" -G Ninja "$@" >"$log" 2>&1; then
    cat "$log" >&2
    echo "$who: configure failed (CMake's output above, also in $log)" >&2
    return 1
  fi
  echo "$args" >"$build/configure.args"
}
