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
hand_data_to_site_user() {
  local site=$1 htdocs=$1/htdocs scripts=$1/htdocs/scripts
  # Only the site's own folders: DIR itself may hold anything else of its owner's.
  chown -R root:root "$htdocs" "$site/conf" "$site/logs"
  chown "root:$SITE_USER" "$htdocs" "$scripts"
  chmod 1775 "$htdocs" "$scripts"
  local name
  for name in chat.htm parlen.htm .chat.htm.tmp .parlen.htm.tmp; do
    [ -e "$htdocs/$name" ] && chown "$SITE_USER:$SITE_USER" "$htdocs/$name"
  done
  # Every file of the program directory is data except the programs, their links and the tool.
  local file programs
  programs=" recordstore $(site_programs) "
  for file in "$scripts"/* "$scripts"/.[!.]*; do
    [ -f "$file" ] && [ ! -L "$file" ] || continue
    case $programs in *" $(basename "$file") "*) continue ;; esac
    chown "$SITE_USER:$SITE_USER" "$file"
  done
  for name in caldata chatdata; do
    [ -d "$scripts/$name" ] && chown -R "$SITE_USER:$SITE_USER" "$scripts/$name"
  done
  # lighttpd writes its logs as the user; the editor password file is read by the server's workers.
  chown -R "$SITE_USER:$SITE_USER" "$site/logs"
  # The owner's page rewrites the posting rules in place (the folder stays root's).
  [ -f "$site/conf/posting-rules" ] && [ ! -L "$site/conf/posting-rules" ] && chown "$SITE_USER:$SITE_USER" "$site/conf/posting-rules"
  protect_password_file "$site"
}

# protect_password_file SITE: the editor password file, when there is one, root's and readable by the
# user's group only.
protect_password_file() {
  local passwords
  passwords=$(editor_password_file "$1")
  if [ -f "$passwords" ]; then
    chown "root:$SITE_USER" "$passwords"
    chmod 640 "$passwords"
  fi
}
