# Sourced by scripts/serve: the programs as FastCGI responders for nginx, each on a socket of its own made by spawn-fcgi.

# start_responders SITE [USER]: for each program of the site, spawn-fcgi makes SITE/run/fastcgi/NAME.sock
# (mode 600, USER's: only nginx's workers, which run as USER, connect to it), becomes USER and hands
# the socket to keep-responders, which keeps RESPONDERS_PER_PROGRAM responders on it. Each program in
# a process group of its own; keep-responders gives the responders an empty environment but for the
# zone and the request bound.
# Adds the processes and groups to server_pids and server_groups.
start_responders() {
  local site=$1 user=${2:-} scripts=$1/htdocs/scripts keeper=$1/conf/keep-responders
  [ -x "$keeper" ] || { echo "$keeper is missing: site/layout puts it there" >&2; return 1; }
  local as_user=()
  [ -z "$user" ] || as_user=(-u "$user" -g "$user" -U "$user" -G "$user")
  local spawner program sockets=()
  spawner=$(command -v spawn-fcgi) || { echo "spawn-fcgi is not installed" >&2; return 1; }
  for program in $(site_programs); do
    sockets+=("$site/run/fastcgi/$program.sock")
    rm -f "${sockets[-1]}"
    # The site's zone, as lighttpd's bin-environment gives it (nginx also sends it with each request).
    TZ=${SITE_TIMEZONE:-$(machine_timezone)} setsid "$spawner" -n -s "${sockets[-1]}" -M 0600 "${as_user[@]}" -d "$scripts" -- \
      "$keeper" "$RESPONDERS_PER_PROGRAM" "$scripts/$program" >>"$site/logs/responders-error.log" 2>&1 &
    server_pids+=($!)
    server_groups+=($!)
  done
  wait_for_sockets "${sockets[@]}" && return 0
  echo "spawn-fcgi did not open $missing_sockets of the programs' sockets in $site/run/fastcgi (log: $site/logs/responders-error.log)" >&2
  return 1
}
