# Sourced by the scripts that serve the site: the release build, the web server configurations, start and stop.
. "$(dirname "${BASH_SOURCE[0]}")/public.sh"

# In FastCGI mode, how many responders of each program accept requests at once.
RESPONDERS_PER_PROGRAM=2

# lighttpd, nginx and apache2 live in /usr/sbin, which a normal user's PATH on Debian leaves out.
case ":$PATH:" in *:/usr/sbin:*) ;; *) PATH=$PATH:/usr/sbin:/sbin ;; esac

# build_programs DIR: configures and builds the programs in release mode (no tests) into DIR, with a
# line for each stage and for every fifth of the compilation.
build_programs() {
  local dir=$1
  mkdir -p "$dir"
  echo "==> configuring the build in $dir"
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DQUOREL_TESTS=OFF >"$dir/serve-configure.log" 2>&1 ||
    { cat "$dir/serve-configure.log"; return 1; }
  echo "==> compiling the programs (about a minute the first time; the log is $dir/serve-build.log)"
  local jobs
  jobs=$(nproc)
  [ "$jobs" -le 8 ] || jobs=8
  cmake --build "$dir" -j "$jobs" 2>&1 | tee "$dir/serve-build.log" |
    awk '/^\[ *[0-9]+%\]/ { p = substr($0, 2) + 0; if (p >= next_step) { printf "    %d%% compiled\n", p; fflush(); while (next_step <= p) next_step += 20 } }'
  [ "${PIPESTATUS[0]}" -eq 0 ] || { tail -50 "$dir/serve-build.log"; return 1; }
}

# port_in_use PORT: something already answers on 127.0.0.1:PORT.
port_in_use() {
  (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

editor_password_file() {
  echo "$1/conf/editors.htpasswd"
}

# fill_template TEMPLATE OUTPUT SITE PORT [USER] [MODE]: the configuration with its placeholders filled in.
# Lines marked @SWITCH_USER@ are kept (for USER) only when USER is given; lines marked @EDITORS@
# only when the editor password file exists, lines marked @NO_EDITORS@ (or @LOOPBACK@) only when it
# does not; lines marked @CGI@ or @FASTCGI@ only in that MODE (cgi when not given). A line marked
# @EACH_PROGRAM@ is written once for each program of site/programs (or of TEMPLATE_PROGRAMS when
# set), with @PROGRAM@ its name (consecutive such lines as one block); @PROGRAM_NAMES@ is all of
# them as "a|b|c", for a pattern that matches them by exact name; @RESPONDERS@ is RESPONDERS_PER_PROGRAM. The addresses, zone and page
# names first (expand_site_lines).
fill_template() {
  local site user=${5:-} mode=${6:-cgi} switch editors loopback cgi fastcgi names
  case $mode in
    cgi) cgi='s/^@CGI@//'; fastcgi='/^@FASTCGI@/d' ;;
    fastcgi) cgi='/^@CGI@/d'; fastcgi='s/^@FASTCGI@//' ;;
    *) echo "fill_template: unknown mode $mode" >&2; return 1 ;;
  esac
  site=$(cd "$3" && pwd) || return 1
  site_path_fits_config "$site" || return 1
  names=${TEMPLATE_PROGRAMS:-$(site_programs)}
  if [ -n "$user" ]; then switch='s/^@SWITCH_USER@//'; else switch='/^@SWITCH_USER@/d'; fi
  if [ -f "$(editor_password_file "$site")" ]; then
    editors='s/^@EDITORS@//'
    loopback='/^@LOOPBACK@/d'
  else
    editors='/^@EDITORS@/d'
    loopback='s/^@LOOPBACK@//'
  fi
  # As a sed replacement: "\", "&" and the delimiter "|" stand for themselves.
  site=$(printf '%s' "$site" | sed 's/[\\&|]/\\&/g')
  sed -e "$switch" -e "$editors" -e "$loopback" -e "${loopback//LOOPBACK/NO_EDITORS}" -e "$cgi" -e "$fastcgi" \
    -e "s|@SITE@|$site|g" -e "s|@PORT@|$4|g" -e "s|@RUN@|$site/run|g" -e "s|@USER@|$user|g" \
    -e "s/@PROGRAM_NAMES@/${names// /|}/g" -e "s|@RESPONDERS@|$RESPONDERS_PER_PROGRAM|g" <(expand_site_lines "$1" "$4") |
    awk -v names="$names" '
      function flush(   i, j, line) {
        for (i = 1; i <= count; i++) for (j = 1; j <= held; j++) { line = block[j]; gsub(/@PROGRAM@/, program[i], line); print line }
        held = 0
      }
      BEGIN { count = split(names, program, " ") }
      sub(/^@EACH_PROGRAM@/, "") { block[++held] = $0; next }
      { flush(); print }
      END { flush() }' >"$2" || { echo "could not write the configuration $2" >&2; return 1; }
}

# site_path_fits_config PATH: PATH can be written into every server's configuration as it is;
# otherwise says which characters it may not hold. Spaces and the other characters of a file name
# are fine; quotes, "\", "$", ";", "#", braces and the wildcards of Apache's <Directory> are not.
site_path_fits_config() {
  case $1 in
    *[\"\'\\\$\;\#{}\`*?[]* | *[[:cntrl:]]*)
      echo "the site directory $1 holds a character a server configuration cannot hold" >&2
      echo "(quotes, \\, \$, ;, #, {, }, \`, *, ?, [ or a control character): choose another --dir" >&2
      return 1 ;;
  esac
}

# site_programs: the names of the site's programs, from site/programs, on one line.
site_programs() {
  awk '/^[a-z]/ { printf "%s%s", separator, $1; separator = " " }' site/programs
}

# write_lighttpd_config SITE PORT [USER] [MODE]: SITE/conf/lighttpd.conf for MODE (cgi or fastcgi),
# checked by lighttpd; prints its path.
write_lighttpd_config() {
  local conf=$1/conf/lighttpd.conf
  mkdir -p "$1/run/lighttpd-uploads" || return 1
  [ -z "${3:-}" ] || chown -h "$3:" "$1/run/lighttpd-uploads" || return 1
  # lighttpd makes the responders' sockets as USER.
  make_socket_directory "$1" "${3:-}" || return 1
  fill_template site/lighttpd.conf.in "$conf" "$1" "$2" "${3:-}" "${4:-cgi}" || return 1
  # Inside the caller's $(...), where set -e does not stop anything: each failure returns.
  lighttpd -tt -f "$conf" >/dev/null || { echo "lighttpd refused its configuration $conf (lighttpd -tt above)" >&2; return 1; }
  echo "$conf"
}

# make_socket_directory SITE [USER]: SITE/run/fastcgi, where the responders' sockets are, open to
# USER (the server's workers) only: any other local user could talk FastCGI to a program directly,
# past the server's rules (a diary save without the editor password, say).
# With root as third argument (spawn-fcgi makes the sockets as root), the folder is root's and USER
# may only reach the sockets in it: USER can then swap none of them under spawn-fcgi's chown.
make_socket_directory() {
  mkdir -p "$1/run/fastcgi" || return 1
  if [ -n "${2:-}" ] && [ "${3:-}" = root ]; then
    chown -h "root:$2" "$1/run/fastcgi" && chmod 750 "$1/run/fastcgi"
  else
    { [ -z "${2:-}" ] || chown -h "$2:" "$1/run/fastcgi"; } && chmod 700 "$1/run/fastcgi"
  fi
}

# server_conf_file SITE NAME RUN: makes the server's run folder SITE/RUN and prints the absolute
# path of its configuration SITE/conf/NAME, as the servers want it.
server_conf_file() {
  local dir
  dir=$(cd "$1/conf" && pwd) || return 1
  mkdir -p "$1/$3" || return 1
  echo "$dir/$2"
}

# accepted_config NAME CONF CHECK...: prints CONF when NAME's CHECK of it passes; else runs CHECK
# again with its complaint shown, says so and fails.
accepted_config() {
  local name=$1 conf=$2
  shift 2
  "$@" >/dev/null 2>&1 || { "$@"; echo "$name refused its configuration $conf ($name -t above)" >&2; return 1; }
  echo "$conf"
}

# write_apache_config SITE PORT [USER] [MODE]: SITE/conf/apache2.conf for MODE (cgi or fastcgi) with
# its run directory, checked by apache2; prints its path.
write_apache_config() {
  local conf
  conf=$(server_conf_file "$1" apache2.conf run) || return 1
  [ "${4:-cgi}" = cgi ] || make_socket_directory "$1" "${3:-}" root || return 1
  fill_template site/apache.conf.in "$conf" "$1" "$2" "${3:-}" "${4:-cgi}" || return 1
  accepted_config apache2 "$conf" apache2 -t -f "$conf"
}

# write_nginx_config SITE PORT [USER] [MODE]: SITE/conf/nginx.conf and its fastcgi part for MODE (cgi
# or fastcgi), checked by nginx; prints its path.
write_nginx_config() {
  local conf
  conf=$(server_conf_file "$1" nginx.conf run/fcgiwrap) || return 1
  make_socket_directory "$1" "${3:-}" root || return 1
  fill_template site/nginx-fastcgi.conf.in "$1/conf/nginx-fastcgi.conf" "$1" "$2" "${3:-}" "${4:-cgi}" || return 1
  fill_template site/nginx.conf.in "$conf" "$1" "$2" "${3:-}" "${4:-cgi}" || return 1
  accepted_config nginx "$conf" nginx -t -p "$1/run" -e "$1/logs/nginx-error.log" -c "$conf"
}

# start_web_server SERVER SITE PORT [USER] [MODE]: starts lighttpd, nginx (with fcgiwrap) or apache
# (with mod_cgid), or in fastcgi MODE with the programs' own responders, in the foreground of a
# background job; sets server_pids and server_groups to the processes and process groups to stop.
start_web_server() {
  local server=$1 site=$2 port=$3 user=${4:-} mode=${5:-cgi} conf
  server_pids=()
  server_groups=()
  case $server in
    lighttpd)
      conf=$(write_lighttpd_config "$site" "$port" "$user" "$mode") || return 1
      lighttpd -D -f "$conf" &
      server_pids+=($!) ;;
    apache)
      conf=$(write_apache_config "$site" "$port" "$user" "$mode") || return 1
      [ "$mode" = cgi ] || start_responders "$site" "$user" || return 1
      apache2 -f "$conf" -DFOREGROUND &
      server_pids+=($!) ;;
    nginx)
      conf=$(write_nginx_config "$site" "$port" "$user" "$mode") || return 1
      if [ "$mode" = fastcgi ]; then
        start_responders "$site" "$user" || return 1
      else
        start_fcgiwrap "$site" "$user" || return 1
      fi
      nginx -p "$site/run" -e "$site/logs/nginx-error.log" -c "$conf" -g 'daemon off;' &
      server_pids+=($!) ;;
    *) echo "unknown server: $server" >&2; return 1 ;;
  esac
}

# wait_for_sockets SOCKET...: waits up to five seconds until every SOCKET exists; fails when one is
# still missing, with missing_sockets set to how many.
wait_for_sockets() {
  local attempt socket
  for attempt in $(seq 1 50); do
    missing_sockets=0
    for socket in "$@"; do
      [ -S "$socket" ] || missing_sockets=$((missing_sockets + 1))
    done
    [ "$missing_sockets" -eq 0 ] && return 0
    sleep 0.1
  done
  return 1
}

# start_fcgiwrap SITE [USER]: four fcgiwrap children on SITE/run/fcgiwrap/fcgiwrap.sock, as USER when
# given, with an empty environment (the programs get only what nginx passes) and allowed to run the
# site's programs only.
start_fcgiwrap() {
  local site=$1 user=${2:-} socket=$1/run/fcgiwrap/fcgiwrap.sock
  local allowed=() program
  # The site's programs by name: a NAME.exe the programs' user added is none of them.
  for program in $(site_programs); do
    allowed+=(-p "$site/htdocs/scripts/$program.exe")
  done
  rm -f "$socket"
  local as_user=()
  if [ -n "$user" ]; then
    chown -h "$user:" "$site/run/fcgiwrap" || return 1
    as_user=(setpriv --reuid="$user" --regid="$user" --init-groups --)
  fi
  # A process group of its own: its children outlive the parent, so the whole group is stopped.
  env -i setsid "${as_user[@]}" "$(command -v fcgiwrap)" -c 4 -s "unix:$socket" "${allowed[@]}" \
    2>>"$site/logs/fcgiwrap-error.log" &
  server_pids+=($!)
  server_groups+=($!)
  wait_for_sockets "$socket" && return 0
  echo "fcgiwrap did not open $socket" >&2
  return 1
}

# stop_web_server: ends the processes and process groups start_web_server started, by their ids, and
# waits for them.
stop_web_server() {
  local pid
  for pid in "${server_pids[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in "${server_groups[@]}"; do
    kill -- "-$pid" 2>/dev/null || true
  done
  for pid in "${server_pids[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
  server_pids=()
  server_groups=()
}

# wait_for_server URL PID [SECONDS]: waits up to SECONDS (15) until URL answers (any certificate); fails when PID is gone.
wait_for_server() {
  local attempt
  for attempt in $(seq 1 $((${3:-15} * 10))); do
    kill -0 "$2" 2>/dev/null || return 1
    curl -sk -o /dev/null --max-time 2 "$1" && return 0
    sleep 0.1
  done
  return 1
}
