# Sourced by the scripts that serve the site: the release build and the web server configurations.

# lighttpd and apache2 live in /usr/sbin, which a normal user's PATH on Debian leaves out.
case ":$PATH:" in *:/usr/sbin:*) ;; *) PATH=$PATH:/usr/sbin:/sbin ;; esac

# build_programs DIR: configures and builds the programs in release mode (no tests) into DIR.
build_programs() {
  local dir=$1
  mkdir -p "$dir"
  echo "==> building the programs in $dir"
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DQUOREL_TESTS=OFF >"$dir/serve-configure.log" 2>&1 ||
    { cat "$dir/serve-configure.log"; return 1; }
  cmake --build "$dir" -j "$(nproc)" >"$dir/serve-build.log" 2>&1 || { tail -50 "$dir/serve-build.log"; return 1; }
}

# fill_template TEMPLATE OUTPUT SITE PORT [RUN]: the configuration with its placeholders filled in.
fill_template() {
  local site run
  site=$(cd "$3" && pwd)
  run=${5:-$site/run}
  sed -e "s|@SITE@|$site|g" -e "s|@PORT@|$4|g" -e "s|@RUN@|$run|g" "$1" >"$2"
}

# write_lighttpd_config SITE PORT: SITE/conf/lighttpd.conf, checked by lighttpd; prints its path.
write_lighttpd_config() {
  local conf=$1/conf/lighttpd.conf
  fill_template site/lighttpd.conf.in "$conf" "$1" "$2"
  lighttpd -tt -f "$conf" >/dev/null
  echo "$conf"
}

# write_apache_config SITE PORT: SITE/conf/apache2.conf with its run directory; prints its path.
write_apache_config() {
  local conf=$1/conf/apache2.conf
  mkdir -p "$1/run"
  fill_template site/apache.conf.in "$conf" "$1" "$2"
  echo "$(cd "$1/conf" && pwd)/apache2.conf"
}

# wait_for_server URL PID: waits up to 15 s until URL answers; fails when the server process is gone.
wait_for_server() {
  local attempt
  for attempt in $(seq 1 150); do
    kill -0 "$2" 2>/dev/null || return 1
    curl -s -o /dev/null --max-time 2 "$1" && return 0
    sleep 0.1
  done
  return 1
}
