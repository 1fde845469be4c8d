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
  local updated=no
  if apt_lists_stale; then
    apt_as_root update -qq || return 1
    updated=yes
  fi
  apt_install "${missing[@]}" && return 0
  # Lists that look fresh may still name versions the mirror no longer has.
  [ $updated = no ] || return 1
  echo "==> the install failed; updating the package lists and trying once more"
  apt_as_root update -qq && apt_install "${missing[@]}"
}

apt_install() {
  apt_as_root install -y -qq --no-install-recommends "$@" </dev/null
}

# apt_as_root ARG...: apt-get, through sudo when not root, never asking a question.
apt_as_root() {
  if [ "$(id -u)" -eq 0 ]; then
    DEBIAN_FRONTEND=noninteractive apt-get "$@"
  elif command -v sudo >/dev/null 2>&1; then
    sudo DEBIAN_FRONTEND=noninteractive apt-get "$@"
  else
    echo "error: installing packages needs root or sudo (apt-get $*)" >&2
    return 1
  fi
}

# apt_lists_stale: no package list on the machine, or none fetched in the last six hours.
apt_lists_stale() {
  [ -z "$(find /var/lib/apt/lists -maxdepth 1 -type f -name '*_Packages*' -mmin -360 -print -quit 2>/dev/null)" ]
}

# What building and testing the programs needs (strace: the robustness tests kill the writers at each system call).
BUILD_PACKAGES=(g++ cmake make libgtest-dev libgmock-dev libsqlite3-dev pkg-config mdbtools mdbtools-dev libglib2.0-dev
                strace)

# What serving the site needs whatever the server: sqlite3 for the weed table, curl to see it answer,
# openssl to check an owner's certificate (and to make the test's own).
SERVE_PACKAGES=(sqlite3 curl openssl)

# server_packages SERVER [MODE]: lighttpd with its Lua module (the charset script) and HTTPS, nginx with fcgiwrap
# (with spawn-fcgi in fastcgi MODE), or Apache 2.4.
server_packages() {
  case $1:${2:-cgi} in
    lighttpd:*) echo lighttpd lighttpd-modules-lua lighttpd-mod-openssl ;;
    nginx:fastcgi) echo nginx spawn-fcgi ;;
    nginx:*) echo nginx fcgiwrap ;;
    apache:fastcgi) echo apache2 spawn-fcgi ;;
    apache:*) echo apache2 ;;
  esac
}

# What the end-to-end suite needs on top: the three servers, fcgiwrap and spawn-fcgi for nginx, htpasswd
# for the editor password, Chromium with Japanese fonts, Node for playwright-core; logrotate and
# systemd (systemd-analyze) for the owner's checks of the boot unit and the log rotation.
E2E_PACKAGES=($( { server_packages lighttpd; server_packages nginx; server_packages nginx fastcgi; server_packages apache; } |
                  tr ' ' '\n' | awk '!seen[$0]++')
              apache2-utils chromium fonts-ipafont-gothic nodejs logrotate systemd)

# need_npm: npm, unless the installed nodejs already brings its own (NodeSource's does, and conflicts with Debian's npm).
need_npm() {
  command -v npm >/dev/null 2>&1 || need_packages npm
}

# fuzz_packages: what the fuzz harnesses need, clang with libFuzzer and the sanitizer runtimes
# (LeakSanitizer included), the runtimes of the clang that is installed or that apt would install.
fuzz_packages() {
  local major
  if command -v clang >/dev/null 2>&1; then
    major=$(clang -dumpversion | cut -d. -f1)
  else
    if apt_lists_stale; then apt_as_root update -qq >&2 || return 1; fi
    major=$(apt-cache depends clang 2>/dev/null | sed -n 's/^ *Depends: clang-\([0-9][0-9]*\)$/\1/p' | head -1)
  fi
  case $major in
    ''|*[!0-9]*) echo "error: the version of clang cannot be told (clang -dumpversion, apt-cache depends clang)" >&2; return 1 ;;
  esac
  echo clang "libclang-rt-$major-dev"
}

# SQLite's source for the programs' own build of it.
. "$(dirname "${BASH_SOURCE[0]}")/sqlite-source.sh"
