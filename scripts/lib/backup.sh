# Sourced by scripts/serve: one archive of a site's data, taken while the site serves, and putting it back.
#
# The archive (a gzip'd tar) holds htdocs/ without the programs, their links and the tool, and the
# editor password file and the record of shipped pages from conf/, with MANIFEST, the SHA-256 of
# every file. Each database is copied by SQLite's online backup; every other file under the lock
# its writer takes: caldata/ under the folder's own lock, chatdata/ and chat.htm under
# chatdata/chat.lock, parlen.htm under parlen.lock, a count or a log under a lock on itself. So a
# note, a board or a count is in it as it was between two writes, never half of one.

# collect_site_data SITE OUT: copies the data of SITE into the folder OUT (run as the programs' user,
# who writes that data: no path there is followed as root).
collect_site_data() {
  set -euo pipefail
  local site=$1 out=$2 htdocs=$1/htdocs scripts=$1/htdocs/scripts
  local -a not_data=(${3:-})
  mkdir -p "$out/htdocs/scripts" "$out/conf"
  # copy_tree FOLDER DEST: the regular files under FOLDER (no dot files, no links) into DEST.
  copy_tree() {
    (cd "$1" && find . -type f ! -name '.*' ! -name '*.lock' -print0 | tar --null -T - -cf -) | (mkdir -p "$2" && tar -C "$2" -xf -)
  }
  copy_if_file() {
    if [ -f "$1" ] && [ ! -L "$1" ]; then cp -p "$1" "$2"; fi
  }
  export -f copy_tree copy_if_file
  local file name
  for file in "$scripts"/*; do
    name=${file##*/}
    [ -f "$file" ] && [ ! -L "$file" ] || continue
    case " ${not_data[*]} " in *" $name "*) continue ;; esac
    case $name in
      *.exe|*.lock|*-wal|*-shm|*-journal) continue ;;
      *.mdb)
        case $name in *[!A-Za-z0-9_.-]*) echo "backup: $name has an unexpected name: left out" >&2; continue ;; esac
        local attempt
        for attempt in 1 2 3 4 5; do
          rm -f "$out/htdocs/scripts/$name"
          sqlite3 "$file" ".timeout 10000" ".backup '$out/htdocs/scripts/$name'" && break
          [ "$attempt" -lt 5 ] || { echo "backup: the online backup of $name failed" >&2; return 1; }
          sleep 1
        done ;;
      *) flock -s "$file" cp -p "$file" "$out/htdocs/scripts/$name" ;;
    esac
  done
  if [ -d "$scripts/caldata" ]; then
    flock -s "$scripts/caldata" bash -c 'copy_tree "$1" "$2"' _ "$scripts/caldata" "$out/htdocs/scripts/caldata"
  fi
  if [ -d "$scripts/chatdata" ]; then
    flock -s "$scripts/chatdata/chat.lock" bash -c 'copy_tree "$1" "$2" && copy_if_file "$3" "$4"' _ \
      "$scripts/chatdata" "$out/htdocs/scripts/chatdata" "$htdocs/chat.htm" "$out/htdocs/chat.htm"
  fi
  if [ -f "$htdocs/parlen.htm" ]; then
    flock -s "$scripts/parlen.lock" bash -c 'copy_if_file "$1" "$2"' _ "$htdocs/parlen.htm" "$out/htdocs/parlen.htm"
  fi
  local folder
  for folder in digit time; do
    [ ! -d "$scripts/$folder" ] || copy_tree "$scripts/$folder" "$out/htdocs/scripts/$folder"
  done
  # The owner's pages and whatever else the document root holds, but the boards' pages.
  (cd "$htdocs" && find . -path ./scripts -prune -o -type f ! -name '.*' ! -name chat.htm ! -name parlen.htm -print0 |
    tar --null -T - -cf -) | tar -C "$out/htdocs" -xf -
  for name in editors.htpasswd shipped-pages; do
    copy_if_file "$site/conf/$name" "$out/conf/$name"
  done
}

# as_site_user COMMAND...: COMMAND as the programs' user when started as root.
as_site_user() {
  if [ "$(id -u)" -eq 0 ]; then
    setpriv --reuid="$SITE_USER" --regid="$SITE_USER" --init-groups -- "$@"
  else
    "$@"
  fi
}

# back_up_site SITE FILE: writes the archive of SITE's data to FILE (in one rename, mode 600: it
# holds the editors' password hashes).
back_up_site() {
  local site=$1 file=$2 work
  [ -d "$site/htdocs/scripts" ] || { echo "no site is laid out in $site" >&2; return 1; }
  [ -d "$(dirname "$file")" ] || { echo "backup: the folder of $file does not exist" >&2; return 1; }
  # The server would hand it (password hashes included) to anyone who asks.
  case $(realpath -m -- "$file")/ in
    "$(realpath -m -- "$site/htdocs")"/*) echo "backup: $file would be served: write it outside $site/htdocs" >&2; return 1 ;;
  esac
  mkdir -p "$site/run"
  work=$(mktemp -d "$site/run/backup.XXXXXX")
  # The data is the programs' user's: it is read as that user.
  [ "$(id -u)" -ne 0 ] || chown "$SITE_USER:" "$work"
  echo "==> backing up $site"
  if ! as_site_user bash -c "$(declare -f collect_site_data); collect_site_data \"\$@\"" _ \
      "$site" "$work/data" "recordstore $(site_programs)"; then
    rm -rf "$work"
    echo "backup: the data of $site could not be copied; nothing was written" >&2
    return 1
  fi
  if [ -n "$(find "$work/data" ! -type f ! -type d -print -quit)" ]; then
    rm -rf "$work"
    echo "backup: something other than a file or a folder was copied; nothing was written" >&2
    return 1
  fi
  # The sums and the archive are made as the data's user too; root only writes what it streams.
  local temporary
  temporary=$(mktemp "$(dirname "$file")/.backup.XXXXXX")
  if ! as_site_user bash -c 'set -euo pipefail; cd "$1"; find . -type f -print0 | LC_ALL=C sort -z |
        xargs -0 -r sha256sum >"../MANIFEST"; mv ../MANIFEST MANIFEST
        tar --owner=0 --group=0 -czf - .' _ "$work/data" >"$temporary"; then
    rm -rf "$work" "$temporary"
    echo "backup: $file could not be written" >&2
    return 1
  fi
  chmod 600 "$temporary"
  mv -f "$temporary" "$file"
  local count
  count=$(wc -l <"$work/data/MANIFEST")
  rm -rf "$work"
  echo "==> $file: $count files of $site"
}

# restore_site SITE FILE: puts an archive of back_up_site back into SITE, which must not be served.
# The archive is checked whole first (MANIFEST, files and folders only, each database's integrity);
# then each file replaces its namesake by rename; a database's stale WAL files go with it.
restore_site() {
  local site=$1 file=$2 pid
  [ -f "$file" ] || { echo "restore: $file is not a file" >&2; return 1; }
  if pid=$(running_serve_pid "$site"); then
    echo "restore: $site is being served (scripts/serve, pid $pid): stop it first" >&2
    return 1
  fi
  local work
  work=$(mktemp -d "$site/.restore.XXXXXX")
  restore_fail() {
    rm -rf "$work"
    echo "restore: $*; $site is unchanged" >&2
    return 1
  }
  tar -C "$work" --no-same-owner --no-same-permissions -xzf "$file" || { restore_fail "$file is not a whole archive"; return 1; }
  [ -z "$(find "$work" ! -type f ! -type d -print -quit)" ] ||
    { restore_fail "$file holds something other than files and folders"; return 1; }
  # Data, never programs: no file keeps an execute or set-id bit; the password file is root's alone
  # until the next start gives it to the server's group.
  find "$work" -type d -exec chmod 755 {} + && find "$work" -type f -exec chmod 644 {} +
  [ ! -f "$work/conf/editors.htpasswd" ] || chmod 600 "$work/conf/editors.htpasswd"
  [ -f "$work/MANIFEST" ] || { restore_fail "$file has no MANIFEST"; return 1; }
  (cd "$work" && sha256sum --quiet --strict -c MANIFEST) || { restore_fail "files of $file differ from its MANIFEST"; return 1; }
  local listed present
  listed=$(wc -l <"$work/MANIFEST")
  present=$(cd "$work" && find . -type f ! -path ./MANIFEST | wc -l)
  [ "$listed" = "$present" ] || { restore_fail "$file holds files its MANIFEST does not list"; return 1; }
  local relative
  while IFS= read -r -d '' relative; do
    case $relative in
      ./htdocs/*|./conf/editors.htpasswd|./conf/shipped-pages) ;;
      *) restore_fail "$file holds ${relative#./}, which is not the site's data"; return 1 ;;
    esac
  done < <(cd "$work" && find . -type f ! -path ./MANIFEST -print0)
  local db
  for db in "$work"/htdocs/scripts/*.mdb; do
    [ -f "$db" ] || continue
    [ "$(sqlite3 "$db" 'PRAGMA integrity_check')" = ok ] ||
      { restore_fail "${db#"$work"/} of $file fails SQLite's integrity check"; return 1; }
  done
  # The folders the files go into must be folders, not links another user left.
  local folder
  while IFS= read -r -d '' folder; do
    if [ -L "$site/${folder#./}" ] || { [ -e "$site/${folder#./}" ] && [ ! -d "$site/${folder#./}" ]; }; then
      restore_fail "$site/${folder#./} is not a folder"
      return 1
    fi
  done < <(cd "$work" && find . -mindepth 1 -type d -print0)
  while IFS= read -r -d '' relative; do
    [ ! -d "$site/${relative#./}" ] || [ -L "$site/${relative#./}" ] ||
      { restore_fail "$site/${relative#./} is a folder, the archive's is a file"; return 1; }
  done < <(cd "$work" && find . -type f ! -path ./MANIFEST -print0)
  (cd "$work" && find . -mindepth 1 -type d -print0) | (cd "$site" && xargs -0 -r mkdir -p)
  local count=0
  while IFS= read -r -d '' relative; do
    relative=${relative#./}
    case $relative in
      *.mdb) rm -f "$site/$relative-wal" "$site/$relative-shm" "$site/$relative-journal" ;;
    esac
    mv -fT "$work/$relative" "$site/$relative"
    count=$((count + 1))
  done < <(cd "$work" && find . -type f ! -path ./MANIFEST -print0)
  rm -rf "$work"
  echo "==> $count files of $file restored into $site; scripts/serve --dir $site serves them (as www-data when root)"
}
