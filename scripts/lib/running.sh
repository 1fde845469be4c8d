# Sourced by scripts/serve: which scripts/serve serves a site now, and the hand-over to a new start.
#
# SITE/run/serve.pid holds "PID ADDRESS..." of the scripts/serve that serves the site (the addresses
# as socket_text writes them), SITE/run/server.pid "SERVER PID" of its web server (the log rotation
# signals it); both go when that run ends.

# running_serve_pid SITE: the pid of the scripts/serve serving SITE, when there is one still running.
running_serve_pid() {
  local pid
  read -r pid _ 2>/dev/null <"$1/run/serve.pid" || return 1
  case $pid in ''|*[!0-9]*) return 1 ;; esac
  kill -0 "$pid" 2>/dev/null && [ "$(process_state "$pid")" != Z ] || return 1
  tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -q 'scripts/serve' || return 1
  echo "$pid"
}

# site_sockets: the addresses of this start (SITE_LISTEN and SITE_REDIRECT), on one line.
site_sockets() {
  local i all=("${SITE_LISTEN[@]}" "${SITE_REDIRECT[@]}") sockets=()
  for ((i = 0; i < ${#all[@]}; i += 2)); do sockets+=("$(socket_text "${all[i]}" "${all[i + 1]}")"); done
  echo "${sockets[*]}"
}

# busy_site_address_but_of SITE [PID]: like busy_site_address, but an address the running start PID
# of SITE serves is not busy: it is handed over.
busy_site_address_but_of() {
  local pid held=" " i all=("${SITE_LISTEN[@]}" "${SITE_REDIRECT[@]}") socket
  if [ -n "${2:-}" ]; then
    read -r pid held 2>/dev/null <"$1/run/serve.pid" || held=
    held=" $held "
  fi
  for ((i = 0; i < ${#all[@]}; i += 2)); do
    socket=$(socket_text "${all[i]}" "${all[i + 1]}")
    case $held in *" $socket "*) continue ;; esac
    if address_in_use "${all[i]}" "${all[i + 1]}"; then
      echo "$socket"
      return 0
    fi
  done
  return 1
}

# process_state PID: the state letter of the process (Z for one that ended and is not yet reaped).
process_state() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 0
  stat=${stat##*) }
  echo "${stat%% *}"
}

# record_running SITE SERVER SERVER_PID: this run serves SITE.
record_running() {
  mkdir -p "$1/run"
  echo "$$ $(site_sockets)" >"$1/run/serve.pid.$$"
  mv -f "$1/run/serve.pid.$$" "$1/run/serve.pid"
  echo "$2 $3" >"$1/run/server.pid.$$"
  mv -f "$1/run/server.pid.$$" "$1/run/server.pid"
}

# forget_running SITE: removes the records when they are still this run's.
forget_running() {
  local pid
  read -r pid _ 2>/dev/null <"$1/run/serve.pid" || return 0
  [ "$pid" = "$$" ] || return 0
  rm -f "$1/run/serve.pid" "$1/run/server.pid"
}

# take_over_from PID SITE: stops the scripts/serve PID of SITE and waits until it is gone, up to 20
# seconds. Its web server is stopped at the same time: the serve, waiting on it, then ends at once
# (a signal alone reaches a waiting bash only about a second later).
take_over_from() {
  local server server_pid
  kill -TERM "$1" 2>/dev/null || return 0
  if read -r server server_pid 2>/dev/null <"$2/run/server.pid"; then
    case $server_pid in ''|*[!0-9]*) ;; *) kill -TERM "$server_pid" 2>/dev/null || true ;; esac
  fi
  local attempt
  for attempt in $(seq 1 1000); do
    # Ended is ended, even before its parent has reaped it.
    kill -0 "$1" 2>/dev/null && [ "$(process_state "$1")" != Z ] || return 0
    sleep 0.02
  done
  echo "the running scripts/serve (pid $1) did not stop within 20 seconds" >&2
  return 1
}
