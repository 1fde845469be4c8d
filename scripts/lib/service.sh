# Sourced by scripts/serve: the site started at boot by systemd, and its server logs rotated.
#
# QUOREL_SYSTEM_ROOT (empty: /) is where /etc and the distribution's units are: a test writes the
# files into a folder of its own.

SERVICE_PROGRAM_FOLDER=programs  # SITE/programs: the programs the boot start runs, never built at boot

# service_name PORT: the unit of the site on PORT.
service_name() {
  echo "quorel-site-$1.service"
}

# keep_boot_programs SITE BIN_DIR: once a service is installed, each start copies the programs it
# installs to SITE/programs, so that the next boot serves this version, unbuilt.
keep_boot_programs() {
  local site=$1 bin=$2 target=$1/$SERVICE_PROGRAM_FOLDER
  [ -d "$target" ] || [ "${3:-}" = always ] || return 0
  [ "$(cd "$bin" && pwd -P)" != "$(mkdir -p "$target" && cd "$target" && pwd -P)" ] || return 0
  local temporary name
  temporary=$(mktemp -d "$site/.programs.XXXXXX")
  for name in $(site_programs) recordstore make_glyph_files; do
    local source=$bin/$name
    [ -f "$source" ] || source=$bin/../tools/$name
    [ -f "$source" ] || source=$bin/../tools/$name/$name
    [ -f "$source" ] || { rm -rf "$temporary"; echo "$name is not in $bin: the boot programs are unchanged" >&2; return 1; }
    cp "$source" "$temporary/$name"
  done
  chmod 755 "$temporary" "$temporary"/*
  # Each program by rename: a boot start meanwhile sees one version or the other.
  for name in "$temporary"/*; do
    mv -f "$name" "$target/${name##*/}"
  done
  rmdir "$temporary"
}

# distribution_unit SERVER: the unit the server's Debian package enables at boot.
distribution_unit() {
  case $1 in
    lighttpd) echo lighttpd.service ;;
    nginx) echo nginx.service ;;
    apache) echo apache2.service ;;
  esac
}

# write_site_unit FILE SITE SERVER OPTIONS: the unit that runs scripts/serve of this checkout with
# OPTIONS and the installed programs.
write_site_unit() {
  local file=$1 site=$2 server=$3 options=$4
  cat >"$file" <<EOF
# Written by scripts/serve --install-service: run it again to change the options.
[Unit]
Description=Quorel site ($server), data in $site
After=network.target
Conflicts=$(distribution_unit "$server")

[Service]
Type=simple
ExecStart=$PWD/scripts/serve $options --dir $site --programs $site/$SERVICE_PROGRAM_FOLDER
# scripts/serve stops its server itself on SIGTERM; what is left after that is ended.
KillMode=mixed
TimeoutStopSec=30
Restart=on-failure
RestartSec=5

[Install]
WantedBy=multi-user.target
EOF
}

# write_logrotate_config FILE SITE: the server's logs in SITE/logs rotated weekly, each moved aside
# and the server told to open new ones (nothing is copied and truncated, so no line is lost).
write_logrotate_config() {
  local file=$1 site=$2 owner
  owner=$(stat -c '%U %G' "$site/logs")
  cat >"$file" <<EOF
# Written by scripts/serve --install-service: the logs of the site in $site.
$site/logs/lighttpd-*.log $site/logs/nginx-*.log $site/logs/apache-*.log {
  su $owner
  # The new file is made here with the old one's owner and mode: lighttpd opens its logs again as
  # the programs' user, who cannot create files in the logs folder.
  create
  weekly
  rotate 12
  missingok
  notifempty
  compress
  delaycompress
  sharedscripts
  postrotate
    $PWD/scripts/reopen-logs $site
  endscript
}
EOF
}

# install_site_service SITE SERVER MODE: the unit (named by the first address's port) with the
# options of this start (listen_options, tls_cert, tls_key, redirect_option, timezone), enabled;
# the distribution's unit of SERVER disabled; and the log rotation.
install_site_service() {
  local site=$1 server=$2 mode=$3 root=${QUOREL_SYSTEM_ROOT:-} unit port=${SITE_LISTEN[1]}
  local options=(--server "$server") address
  [ "$mode" = cgi ] || options+=(--fastcgi)
  for address in "${listen_options[@]}"; do options+=(--listen "$address"); done
  [ -z "${tls_cert:-}" ] || options+=(--tls-cert "$tls_cert" --tls-key "$tls_key")
  [ -z "${redirect_option:-}" ] || options+=(--redirect-http "$redirect_option")
  [ -z "${timezone:-}" ] || options+=(--timezone "$timezone")
  local word
  for word in "$PWD/$site" "${options[@]}"; do
    case $word in
      *[!A-Za-z0-9_./:+\[\]-]*) echo "--install-service: '$word' holds more than letters, digits and _ . / : + [ ] -, which the unit cannot hold" >&2; return 1 ;;
    esac
  done
  [ -z "$root" ] || [ -d "$root" ] || { echo "QUOREL_SYSTEM_ROOT=$root is not a folder" >&2; return 1; }
  [ -n "$root" ] || [ "$(id -u)" -eq 0 ] || { echo "--install-service needs root" >&2; return 1; }
  need_packages logrotate
  keep_boot_programs "$site" "$programs" always
  unit=$(service_name "$port")
  mkdir -p "$root/etc/systemd/system" "$root/etc/logrotate.d"
  write_site_unit "$root/etc/systemd/system/$unit" "$site" "$server" "${options[*]}"
  write_logrotate_config "$root/etc/logrotate.d/quorel-site-$port" "$site"
  local systemctl=(systemctl)
  [ -z "$root" ] || systemctl+=(--root="$root")
  "${systemctl[@]}" enable "$unit" >/dev/null 2>&1 || { echo "systemctl could not enable $unit" >&2; return 1; }
  local theirs
  theirs=$(distribution_unit "$server")
  if "${systemctl[@]}" is-enabled "$theirs" >/dev/null 2>&1; then
    "${systemctl[@]}" disable "$theirs" >/dev/null 2>&1 || { echo "systemctl could not disable $theirs" >&2; return 1; }
    echo "==> $theirs, the distribution's own $server, no longer starts at boot"
  fi
  if [ -z "$root" ] && [ -d /run/systemd/system ]; then
    systemctl daemon-reload
    systemctl stop "$theirs" 2>/dev/null || true
  fi
  echo "==> $root/etc/systemd/system/$unit starts the site at boot; its logs rotate weekly ($root/etc/logrotate.d/quorel-site-$port)"
  echo "    start it now with: systemctl start $unit    (stop any scripts/serve of $site first)"
}
