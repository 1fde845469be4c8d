# Sourced by scripts/serve: the diary editor's password, kept as a bcrypt hash in the site's password file.

# set_editor_password SITE NAME: adds NAME or changes its password. On a terminal htpasswd asks for the
# password twice; otherwise the first line of standard input is the password.
set_editor_password() {
  local site=$1 name=$2 file
  case $name in
    ''|*[!A-Za-z0-9._-]*) echo "the editor name may hold only letters, digits, '.', '_' and '-'" >&2; return 2 ;;
  esac
  [ ${#name} -le 64 ] || { echo "the editor name is longer than 64 characters" >&2; return 2; }
  mkdir -p "$site/conf"
  file=$(editor_password_file "$site")
  local create=()
  [ -f "$file" ] || create=(-c)
  local from_stdin=()
  [ -t 0 ] || from_stdin=(-i)
  # bcrypt, which lighttpd and nginx check through the system's crypt() and Apache itself.
  (umask 077 && htpasswd "${create[@]}" "${from_stdin[@]}" -B -C 10 "$file" "$name") || return 1
  if [ "$(id -u)" -eq 0 ] && id -u "$SITE_USER" >/dev/null 2>&1; then
    chown "root:$SITE_USER" "$file"
    chmod 640 "$file"
  fi
}
