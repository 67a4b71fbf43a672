# Sourced by the scripts: installs what the build needs, only when it is missing.
set -euo pipefail

repo_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# ensure_packages COMMAND-OR-FILE PACKAGE ...: pairs of a thing to look for and the
# Debian package that brings it.
ensure_packages() {
  local missing=()
  while [ $# -ge 2 ]; do
    local probe="$1" package="$2"
    shift 2
    if [[ "$probe" == /* ]]; then
      [ -e "$probe" ] || missing+=("$package")
    else
      command -v "$probe" >/dev/null 2>&1 || missing+=("$package")
    fi
  done
  if [ ${#missing[@]} -gt 0 ]; then
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    echo "installing: ${missing[*]}" >&2
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
  fi
}

ensure_build_tools() {
  ensure_packages cmake cmake ninja ninja-build g++ g++ \
    /usr/include/gtest/gtest.h libgtest-dev \
    /usr/include/gmock/gmock.h libgmock-dev \
    /usr/include/benchmark/benchmark.h libbenchmark-dev \
    tic ncurses-bin script bsdutils \
    /usr/share/terminfo/k/kitty ncurses-term \
    python3 python3 xmllint libxml2-utils \
    /usr/lib/python3/dist-packages/junitparser python3-junitparser
}

# configure PRESET [CMAKE ARGS...]: configures build/PRESET from CMakePresets.json.
# Errors, warnings and notices (what is left out) still show: they go to standard error.
configure() {
  (cd "$repo_root" && cmake --preset "$@" >/dev/null)
}
