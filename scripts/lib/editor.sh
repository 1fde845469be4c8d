# Sourced by scripts/serve: the diary editor's password, kept as a bcrypt hash in the site's password file.

# set_editor_password SITE NAME: adds NAME or changes its password. On a terminal it asks for the
# password twice; otherwise the first line of standard input is the password. The password goes to
# htpasswd through a pipe, never on a command line.
set_editor_password() {
  local site=$1 name=$2 file password again
  case $name in
    ''|*[!A-Za-z0-9._-]*) echo "the editor name may hold only letters, digits, '.', '_' and '-'" >&2; return 2 ;;
  esac
  [ ${#name} -le 64 ] || { echo "the editor name is longer than 64 characters" >&2; return 2; }
  if [ -t 0 ]; then
    read -rsp "new password for $name: " password; echo
    read -rsp "the same again: " again; echo
    [ "$password" = "$again" ] || { echo "the two passwords differ: nothing changed" >&2; return 1; }
  else
    IFS= read -r password || true
  fi
  # htpasswd takes an empty password, which would lock nothing.
  [ ${#password} -ge 8 ] || { echo "the password needs at least 8 characters: nothing changed" >&2; return 1; }
  mkdir -p "$site/conf"
  file=$(editor_password_file "$site")
  local create=()
  [ -f "$file" ] || create=(-c)
  # bcrypt, which lighttpd and nginx check through the system's crypt() and Apache itself, at its
  # lowest cost: lighttpd checks in its one process and nginx in its two, so that a cost of 10 (90 ms
  # a check) let 32 strangers guessing hold every other request for seconds; at 4 a check takes about
  # a millisecond. Guessing online stays bound by the requests, and the file is the server's alone.
  (umask 077 && printf '%s\n' "$password" | htpasswd "${create[@]}" -i -B -C 4 "$file" "$name" 2>/dev/null) ||
    { echo "htpasswd could not write $file" >&2; return 1; }
  if [ "$(id -u)" -eq 0 ] && id -u "$SITE_USER" >/dev/null 2>&1; then
    protect_password_file "$site"
  fi
}
