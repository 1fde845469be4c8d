# Sourced by the scripts: prepares SQLite's single-file source from Debian's own source package.
#
# The programs compile SQLite themselves, with only what they use and unused functions left out:
# Debian's static library is one object of 1.7 MB that every database program would map and touch.
# The source is the same release as the installed libsqlite3-dev, with Debian's patches applied.

SQLITE_SOURCE_DIR=${SQLITE_SOURCE_DIR:-$PWD/.deps/sqlite}

# need_sqlite_source: leaves sqlite3.c and sqlite3.h in $SQLITE_SOURCE_DIR, or warns and returns 1,
# in which case the build links the installed library instead.
need_sqlite_source() {
  local version
  version=$(dpkg-query -W -f='${Version}' libsqlite3-dev 2>/dev/null) || version=""
  if [ -f "$SQLITE_SOURCE_DIR/sqlite3.c" ] && [ "$(cat "$SQLITE_SOURCE_DIR/VERSION" 2>/dev/null)" = "$version" ]; then
    return 0
  fi
  need_packages dpkg-dev tcl xz-utils
  echo "==> preparing SQLite $version from Debian's source package into $SQLITE_SOURCE_DIR"
  local work
  work=$(mktemp -d /tmp/quorel-sqlite-XXXXXX)
  if sqlite_source_into "$work" "$version"; then
    mkdir -p "$SQLITE_SOURCE_DIR"
    cp "$work/amalgamation/sqlite3.c" "$work/amalgamation/sqlite3.h" "$SQLITE_SOURCE_DIR/"
    echo "$version" >"$SQLITE_SOURCE_DIR/VERSION"
    rm -rf "$work"
    return 0
  fi
  rm -rf "$work"
  echo "warning: SQLite's source could not be prepared; the build links the installed library" >&2
  return 1
}

# sqlite_source_into WORK VERSION: downloads, unpacks and joins the source in WORK.
sqlite_source_into() {
  local work=$1 version=$2
  # A private copy of the machine's own Debian sources, for source packages, so that the
  # machine's apt configuration stays as it is.
  mkdir -p "$work/apt/sources.list.d" "$work/apt/lists/partial" "$work/apt/cache/archives/partial"
  local f
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] && sed -n 's/^deb \(.*debian.*\)$/deb-src \1/p' "$f"
  done >"$work/apt/sources.list.d/debian-src.list"
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] && grep -qi 'debian' "$f" && sed 's/^Types: deb$/Types: deb-src/' "$f" >"$work/apt/sources.list.d/$(basename "$f")"
  done
  local apt=(apt-get -qq -o Dir::Etc::sourcelist=/dev/null -o Dir::Etc::sourceparts="$work/apt/sources.list.d"
             -o Dir::State::Lists="$work/apt/lists" -o Dir::Cache="$work/apt/cache" -o APT::Sandbox::User=root)
  "${apt[@]}" update </dev/null || return 1
  (
    cd "$work" || exit 1
    "${apt[@]}" source --download-only "sqlite3=$version" </dev/null ||
      "${apt[@]}" source --download-only sqlite3 </dev/null || exit 1
    # apt-get checked the files against the archive's signed index; the maintainer's key that
    # dpkg-source would look for is not on the machine.
    dpkg-source -q -x sqlite3_*.dsc source >unpack.log 2>&1 || { cat unpack.log; exit 1; }
    mkdir amalgamation && cd amalgamation || exit 1
    ../source/configure >configure.log 2>&1 || { tail -20 configure.log; exit 1; }
    make sqlite3.c >make.log 2>&1 || { tail -20 make.log; exit 1; }
  )
}

# sqlite_fallback_note CONFIGURE_LOG: one line when that build links the installed SQLite instead of
# compiling its own, since its figures and options are then not the shipped ones.
sqlite_fallback_note() {
  if grep -q 'SQLite: the installed library' "$1" 2>/dev/null; then
    echo "==> note: this build links the installed SQLite library, not its own compiled copy (SQLite's source could not be prepared)"
  fi
}
