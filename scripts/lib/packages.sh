# Sourced by the scripts: installs the Debian packages a step needs when they are missing.

# need_packages PKG...: installs with apt-get whichever of the packages is not installed yet.
need_packages() {
  local missing=()
  local pkg
  for pkg in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$pkg")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "==> installing missing packages: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  if [ ! -f /tmp/.quorel-apt-updated ]; then
    $sudo apt-get update -qq && touch /tmp/.quorel-apt-updated
  fi
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
}

# What building and testing the programs needs (strace: the robustness tests kill the writers at each system call).
BUILD_PACKAGES=(g++ cmake make libgtest-dev libgmock-dev libsqlite3-dev pkg-config mdbtools mdbtools-dev libglib2.0-dev
                strace)

# What serving the site needs whatever the server: sqlite3 for the weed table, curl to see it answer.
SERVE_PACKAGES=(sqlite3 curl)

# server_packages SERVER: lighttpd with its Lua module (the charset script), nginx with fcgiwrap, or Apache 2.4.
server_packages() {
  case $1 in
    lighttpd) echo lighttpd lighttpd-modules-lua ;;
    nginx) echo nginx fcgiwrap ;;
    apache) echo apache2 ;;
  esac
}

# What the end-to-end suite needs on top: the three servers, htpasswd for the editor password,
# Chromium with Japanese fonts, Node for playwright-core.
E2E_PACKAGES=(lighttpd lighttpd-modules-lua nginx fcgiwrap apache2 apache2-utils chromium fonts-ipafont-gothic nodejs)

# need_npm: npm, unless the installed nodejs already brings its own (NodeSource's does, and conflicts with Debian's npm).
need_npm() {
  command -v npm >/dev/null 2>&1 || need_packages npm
}

# What the fuzz harnesses need: clang with libFuzzer and the sanitizer runtimes (LeakSanitizer included).
FUZZ_PACKAGES=(clang libclang-rt-14-dev)

# SQLite's source for the programs' own build of it.
. "$(dirname "${BASH_SOURCE[0]}")/sqlite-source.sh"
