# Sourced by scripts/serve: the unprivileged user of the site and what of the site it may write.

SITE_USER=www-data

# need_site_user: creates the system user (and its group) when the machine has none.
need_site_user() {
  id -u "$SITE_USER" >/dev/null 2>&1 && return 0
  echo "==> creating the system user $SITE_USER"
  useradd --system --user-group --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$SITE_USER"
}

# hand_data_to_site_user SITE: the site stays root's; the user owns only what the programs write.
#
# The document root and the program directory are root's with the user's group, group-writable and
# sticky: the programs can add their files there (the two static board pages, counts, logs, WAL and
# temporary files) and replace their own, but not a page, a program or a glyph file of the site.
# The logs folder is root's: the servers' logs are opened there by root (lighttpd's three by lighttpd
# as the user, in files made here).
#
# Whatever the user could write is hostile here: each folder is first taken from it (root's, not
# writable by the user), so that nothing in it can be swapped while it is looked at; then only the
# regular files with a single link of the names expected are handed over, by chown -h. A link, a
# folder or a file of several links where a data file should be is named and left as it is.
hand_data_to_site_user() {
  local site=$1 htdocs=$1/htdocs scripts=$1/htdocs/scripts folder
  for folder in "$htdocs" "$scripts" "$site/conf" "$site/logs"; do
    if [ -L "$folder" ] || [ ! -d "$folder" ]; then
      echo "refused: $folder is not a folder of the site (a link or another file): nothing was handed over" >&2
      return 1
    fi
  done
  chown -h "root:$SITE_USER" "$htdocs" "$scripts" && chmod 755 "$htdocs" "$scripts" || return 1
  chown -hR root:root "$site/conf" && chown -h root:root "$site/logs" && chmod 755 "$site/logs" || return 1
  local data_folders=() name
  for name in caldata chatdata; do
    folder=$scripts/$name
    if [ -L "$folder" ] || { [ -e "$folder" ] && [ ! -d "$folder" ]; }; then
      echo "refused: $folder is not a data folder (a link or another file): left as it is" >&2
    elif [ -d "$folder" ]; then
      chown -h root:root "$folder" && chmod 700 "$folder" || return 1
      data_folders+=("$folder")
    fi
  done

  local handed=() programs
  programs=" recordstore $(site_programs) "
  take_regular_files "$htdocs" " chat.htm parlen.htm .chat.htm.tmp .parlen.htm.tmp " named || return 1
  # Every file of the program directory is data except the programs and the tool.
  take_regular_files "$scripts" "$programs" except || return 1
  for folder in "${data_folders[@]}"; do
    take_regular_files "$folder" "" except || return 1
  done
  # The owner's page rewrites the posting rules in place; their folder stays root's.
  take_regular_files "$site/conf" " posting-rules " named || return 1
  if [ ${#handed[@]} -gt 0 ]; then
    printf '%s\0' "${handed[@]}" | xargs -0 chown -h "$SITE_USER:$SITE_USER" -- || return 1
    # Data is the user's alone: the server runs as the user, other local users read none of it.
    printf '%s\0' "${handed[@]}" | xargs -0 chmod go-rwx -- || return 1
  fi
  for folder in "${data_folders[@]}"; do
    chown -h "$SITE_USER:$SITE_USER" "$folder" || return 1
  done

  own_server_logs "$site/logs" || return 1
  chmod 1775 "$htdocs" "$scripts" || return 1
  protect_password_file "$site"
}

# take_regular_files FOLDER NAMES named|except: adds to `handed` the regular files of FOLDER (not
# below it) with a single link whose name is among NAMES (" a b ") or, with except, is not. A file
# of several links is named on standard error and left out, and so is any other kind of file of a
# name asked for by name or in a data folder; in the program directory its folders and links (the
# programs' NAME.exe) are the site's and are left as they are. One find for the folder: a folder of
# thousands of count files costs no process a file.
take_regular_files() {
  local folder=$1 names=$2 how=$3 kind links name listed
  while IFS=' ' read -r -d '' kind links name; do
    case $names in *" $name "*) listed=$how ;; *) listed=other ;; esac
    case $how:$listed in named:named | except:other) ;; *) continue ;; esac
    if [ "$kind" = f ] && [ "$links" -eq 1 ]; then
      handed+=("$folder/$name")
    elif [ "$kind" = f ] || [ "$how" = named ] || [ "$folder" != "$scripts" ]; then
      echo "refused: $folder/$name is not a regular file of a single link (type $kind, $links links): left as it is" >&2
    fi
  done < <(find "$folder" -mindepth 1 -maxdepth 1 -printf '%y %n %f\0') || return 1
}

# own_server_logs LOGS: the folder's files root's and private, lighttpd's own three the user's (lighttpd
# opens them after it drops to the user), each made here when missing. Anything else there stops the
# start: a server started as root would open it by its name.
own_server_logs() {
  local logs=$1 kind links name
  while IFS=' ' read -r -d '' kind links name; do
    if [ "$kind" != f ] || [ "$links" -ne 1 ]; then
      echo "refused: $logs/$name is not a regular file of a single link (type $kind, $links links): remove it and start again" >&2
      return 1
    fi
  done < <(find "$logs" -mindepth 1 -maxdepth 1 -printf '%y %n %f\0')
  find "$logs" -mindepth 1 -maxdepth 1 -type f -exec chown -h root:root {} + -exec chmod 600 {} + || return 1
  for name in lighttpd-error.log lighttpd-access.log lighttpd-programs.log; do
    [ -e "$logs/$name" ] || : >"$logs/$name" || return 1
    chown -h "$SITE_USER:$SITE_USER" "$logs/$name" || return 1
  done
}

# protect_password_file SITE: the editor password file, when there is one, root's and readable by the
# user's group only.
protect_password_file() {
  local passwords
  passwords=$(editor_password_file "$1")
  if [ -f "$passwords" ] && [ ! -L "$passwords" ]; then
    chown -h "root:$SITE_USER" "$passwords"
    chmod 640 "$passwords"
  fi
}
