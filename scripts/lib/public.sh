# Sourced by scripts/serve: the site in public, its addresses (--listen), HTTPS (--tls-cert, --tls-key,
# --redirect-http) and its time zone (--timezone), checked and turned into the servers' configuration lines.

# parse_listen_address ADDR:PORT: sets listen_host (127.0.0.1, ::1, without brackets) and listen_port;
# fails with a message for anything but an IPv4 address or a bracketed IPv6 one and a port of 1 to 65535.
parse_listen_address() {
  local text=$1 host port
  case $text in
    \[*\]:*) host=${text%]:*}; host=${host#[}; port=${text##*]:} ;;
    *:*) host=${text%:*}; port=${text##*:} ;;
    *) echo "$text: an address is ADDR:PORT, such as 0.0.0.0:80 or [::]:443" >&2; return 1 ;;
  esac
  case $port in ''|*[!0-9]*) echo "$text: the port is not a number" >&2; return 1 ;; esac
  [ ${#port} -le 5 ] && [ "$port" -ge 1 ] && [ "$port" -le 65535 ] ||
    { echo "$text: the port is not from 1 to 65535" >&2; return 1; }
  case $text in
    \[*)
      [[ $host =~ ^[0-9A-Fa-f:.]+$ && $host == *:* ]] ||
        { echo "$text: [$host] is not an IPv6 address" >&2; return 1; } ;;
    *)
      local octet
      [[ $host =~ ^[0-9]{1,3}(\.[0-9]{1,3}){3}$ ]] ||
        { echo "$text: $host is not an IPv4 address (write an IPv6 one in brackets: [::1]:$port)" >&2; return 1; }
      for octet in ${host//./ }; do
        [ $((10#$octet)) -le 255 ] || { echo "$text: $host is not an IPv4 address" >&2; return 1; }
      done ;;
  esac
  listen_host=$host
  listen_port=$((10#$port))
}

# socket_text HOST PORT: HOST:PORT, an IPv6 host in brackets.
socket_text() {
  echo "$(url_host "$1"):$2"
}

# site_socket_lines BEFORE [AFTER]: a line of BEFORE, the socket and AFTER for each address of SITE_LISTEN.
site_socket_lines() {
  local i
  for ((i = 0; i < ${#SITE_LISTEN[@]}; i += 2)); do
    echo "$1$(socket_text "${SITE_LISTEN[i]}" "${SITE_LISTEN[i + 1]}")${2:-}"
  done
}

# reachable_host HOST: the address to reach a server bound to HOST from this machine.
reachable_host() {
  case $1 in
    0.0.0.0) echo 127.0.0.1 ;;
    ::|0:0:0:0:0:0:0:0) echo ::1 ;;
    *) echo "$1" ;;
  esac
}

# url_host HOST: HOST as it stands in a URL.
url_host() {
  case $1 in *:*) echo "[$1]" ;; *) echo "$1" ;; esac
}

# address_in_use HOST PORT: something already answers there.
address_in_use() {
  (exec 3<>"/dev/tcp/$(reachable_host "$1")/$2") 2>/dev/null
}

# check_config_path OPTION FILE: a file named in a server's configuration, readable here, an absolute
# path of plain characters (no quote, blank, "$" or ";" that a configuration would read as syntax).
check_config_path() {
  local option=$1 file=$2
  [ -f "$file" ] && [ -r "$file" ] || { echo "$option $file: no readable file" >&2; return 1; }
  [[ $file =~ ^/[A-Za-z0-9._/@+=,-]+$ ]] ||
    { echo "$option $file: the path may hold only letters, digits and . _ / @ + = , -" >&2; return 1; }
}

# check_tls_files CERT KEY: both readable, the certificate a PEM certificate and the key a PEM private key.
check_tls_files() {
  check_config_path --tls-cert "$1" || return 1
  check_config_path --tls-key "$2" || return 1
  openssl x509 -noout -in "$1" 2>/dev/null || { echo "--tls-cert $1: not a PEM certificate" >&2; return 1; }
  openssl pkey -noout -in "$2" 2>/dev/null || { echo "--tls-key $2: not a PEM private key (or one that needs a passphrase)" >&2; return 1; }
  [ "$(openssl x509 -noout -pubkey -in "$1" | openssl sha256)" = "$(openssl pkey -pubout -in "$2" | openssl sha256)" ] ||
    { echo "--tls-key $2 is not the key of the certificate $1" >&2; return 1; }
}

# ---- The time zone, kept in SITE/conf/timezone.

timezone_file() {
  echo "$1/conf/timezone"
}

# check_timezone ZONE: an IANA zone name that the machine has a zoneinfo file for.
check_timezone() {
  local zone=$1
  if ! [[ $zone =~ ^[A-Za-z0-9_+-]+(/[A-Za-z0-9_+-]+)*$ ]]; then
    echo "--timezone $zone: a zone is an IANA name such as Asia/Tokyo or UTC" >&2
    return 1
  fi
  local file=/usr/share/zoneinfo/$zone
  [ -f "$file" ] && [ "$(head -c 4 "$file" 2>/dev/null)" = TZif ] ||
    { echo "--timezone $zone: no such zone in /usr/share/zoneinfo (package tzdata)" >&2; return 1; }
}

# machine_timezone: the machine's zone name (from /etc/timezone or the /etc/localtime link), UTC when unknown.
machine_timezone() {
  local zone=
  if [ -L /etc/localtime ]; then
    zone=$(readlink /etc/localtime)
    zone=${zone#*zoneinfo/}
  elif [ -f /etc/timezone ]; then
    zone=$(head -n 1 /etc/timezone)
  fi
  if [ -n "$zone" ] && check_timezone "$zone" 2>/dev/null; then echo "$zone"; else echo UTC; fi
}

# site_timezone SITE [ZONE]: ZONE when given (and keeps it in SITE/conf/timezone), else the zone kept
# there, else the machine's; prints it.
site_timezone() {
  local site=$1 zone=${2:-} file
  file=$(timezone_file "$site")
  if [ -n "$zone" ]; then
    check_timezone "$zone" || return 1
    mkdir -p "$site/conf"
    printf '%s\n' "$zone" >"$file.tmp" && mv -f "$file.tmp" "$file" || return 1
  elif [ -f "$file" ]; then
    zone=$(head -n 1 "$file")
    check_timezone "$zone" || { echo "the zone kept in $file is refused; give another with --timezone" >&2; return 1; }
  else
    zone=$(machine_timezone)
  fi
  echo "$zone"
}

# ---- The servers' lines for the addresses, each the FUNCTION of a template's line "@LINES:FUNCTION@",
# from SITE_LISTEN (HOST PORT pairs, the first one the site's own), SITE_TLS_CERT, SITE_TLS_KEY and
# SITE_REDIRECT (HOST PORT or empty).

# https_port_suffix: ":PORT" of the first address, or nothing for 443.
https_port_suffix() {
  [ "${SITE_LISTEN[1]}" = 443 ] || echo ":${SITE_LISTEN[1]}"
}

lighttpd_listen_lines() {
  local i socket
  echo "server.bind = \"$(url_host "${SITE_LISTEN[0]}")\""
  echo "server.port = ${SITE_LISTEN[1]}"
  if [ -n "${SITE_TLS_CERT:-}" ]; then
    echo 'server.modules += ( "mod_openssl" )'
    echo "ssl.pemfile = \"$SITE_TLS_CERT\""
    echo "ssl.privkey = \"$SITE_TLS_KEY\""
    echo 'ssl.engine = "enable"'
  fi
  for ((i = 2; i < ${#SITE_LISTEN[@]}; i += 2)); do
    socket=$(socket_text "${SITE_LISTEN[i]}" "${SITE_LISTEN[i + 1]}")
    if [ -n "${SITE_TLS_CERT:-}" ]; then
      echo "\$SERVER[\"socket\"] == \"$socket\" { ssl.engine = \"enable\" }"
    else
      echo "\$SERVER[\"socket\"] == \"$socket\" { }"
    fi
  done
  if [ -n "${SITE_REDIRECT[*]:-}" ]; then
    socket=$(socket_text "${SITE_REDIRECT[0]}" "${SITE_REDIRECT[1]}")
    echo "# Plain HTTP on $socket: sent on to the HTTPS site, the host of the request without its port."
    echo "\$SERVER[\"socket\"] == \"$socket\" {"
    echo '  ssl.engine = "disable"'
    echo '  $HTTP["host"] =~ "^(\[[^]]*\]|[^:]+)" {'
    echo "    url.redirect = ( \"\" => \"https://%1$(https_port_suffix)\${url.path}\${qsa}\" )"
    echo '  }'
    echo '  else {'
    echo "    url.redirect = ( \"\" => \"https://$(url_host "$(reachable_host "${SITE_LISTEN[0]}")")$(https_port_suffix)\${url.path}\${qsa}\" )"
    echo '  }'
    echo "}"
  fi
}

nginx_listen_lines() {
  local ssl=
  [ -z "${SITE_TLS_CERT:-}" ] || ssl=' ssl'
  site_socket_lines "    listen " "$ssl;"
  if [ -n "$ssl" ]; then
    echo "    ssl_certificate \"$SITE_TLS_CERT\";"
    echo "    ssl_certificate_key \"$SITE_TLS_KEY\";"
  fi
}

nginx_redirect_lines() {
  [ -n "${SITE_REDIRECT[*]:-}" ] || return 0
  echo "  # Plain HTTP: sent on to the HTTPS site."
  echo "  server {"
  echo "    listen $(socket_text "${SITE_REDIRECT[0]}" "${SITE_REDIRECT[1]}");"
  echo "    return 301 https://\$host$(https_port_suffix)\$request_uri;"
  echo "  }"
}

apache_listen_lines() {
  site_socket_lines "Listen "
  if [ -n "${SITE_TLS_CERT:-}" ]; then
    echo "LoadModule ssl_module /usr/lib/apache2/modules/mod_ssl.so"
    echo "LoadModule socache_shmcb_module /usr/lib/apache2/modules/mod_socache_shmcb.so"
    echo "SSLSessionCache \"shmcb:@RUN@/ssl-sessions(512000)\""
    echo "SSLEngine on"
    echo "SSLCertificateFile \"$SITE_TLS_CERT\""
    echo "SSLCertificateKeyFile \"$SITE_TLS_KEY\""
  fi
  if [ -n "${SITE_REDIRECT[*]:-}" ]; then
    local socket
    socket=$(socket_text "${SITE_REDIRECT[0]}" "${SITE_REDIRECT[1]}")
    echo "# Plain HTTP on $socket: sent on to the HTTPS site, the host of the request without its port."
    echo "Listen $socket"
    echo "<VirtualHost $socket>"
    echo "  SSLEngine off"
    echo "  RewriteEngine on"
    echo "  RewriteCond %{HTTP_HOST} ^(\\[[^]]*\\]|[^:]+)"
    echo "  RewriteRule ^ https://%1$(https_port_suffix)%{REQUEST_URI} [R=301,L]"
    echo "  RewriteRule ^ https://$(url_host "$(reachable_host "${SITE_LISTEN[0]}")")$(https_port_suffix)%{REQUEST_URI} [R=301,L]"
    echo "</VirtualHost>"
  fi
}

# insert_lines FILE MARK: replaces each line of FILE that is MARK alone by the lines on standard input.
insert_lines() {
  local lines
  lines=$(cat)
  MARK=$2 LINES=$lines awk '$0 == ENVIRON["MARK"] { print ENVIRON["LINES"]; next } { print }' "$1" >"$1.tmp" &&
    mv -f "$1.tmp" "$1"
}

# shipped_pages_pattern: the names of the pages the site ships (and the boards' static pages), as a
# regular expression alternative: index\.html|kansou\.html|...|chat\.htm|parlen\.htm.
shipped_pages_pattern() {
  local page names=
  for page in site/pages/*.html; do
    names+="$(basename "$page" .html)|"
  done
  echo "(${names%|})\\.html|(chat|parlen)\\.htm"
}

# settle_public_options: the addresses, certificate and redirect of scripts/serve's options (the
# array listen_options, redirect_option, tls_cert, tls_key) checked and set as SITE_LISTEN,
# SITE_TLS_CERT, SITE_TLS_KEY and SITE_REDIRECT; the default address is 127.0.0.1:8080.
settle_public_options() {
  SITE_LISTEN=()
  SITE_REDIRECT=()
  SITE_TLS_CERT=
  SITE_TLS_KEY=
  [ ${#listen_options[@]} -gt 0 ] || listen_options=(127.0.0.1:8080)
  local option seen=" " socket
  for option in "${listen_options[@]}" ${redirect_option:+"$redirect_option"}; do
    parse_listen_address "$option" || return 1
    socket=$(socket_text "$listen_host" "$listen_port")
    case $seen in *" $socket "*) echo "$socket is given twice" >&2; return 1 ;; esac
    seen+="$socket "
    SITE_LISTEN+=("$listen_host" "$listen_port")
  done
  # The redirect's address came last.
  if [ -n "${redirect_option:-}" ]; then
    SITE_REDIRECT=("${SITE_LISTEN[@]: -2}")
    SITE_LISTEN=("${SITE_LISTEN[@]:0:${#SITE_LISTEN[@]}-2}")
  fi
  if [ -n "${tls_cert:-}${tls_key:-}" ]; then
    [ -n "${tls_cert:-}" ] && [ -n "${tls_key:-}" ] || { echo "--tls-cert and --tls-key go together" >&2; return 1; }
    SITE_TLS_CERT=$tls_cert
    SITE_TLS_KEY=$tls_key
    check_tls_files "$SITE_TLS_CERT" "$SITE_TLS_KEY" || return 1
  elif [ -n "${redirect_option:-}" ]; then
    echo "--redirect-http sends plain HTTP on to HTTPS: it needs --tls-cert and --tls-key" >&2
    return 1
  fi
}

# site_urls: the URL of each address of the site, one a line.
site_urls() {
  local scheme=http
  [ -z "${SITE_TLS_CERT:-}" ] || scheme=https
  site_socket_lines "$scheme://" /
}

# local_site_url: the URL to reach the site's first address from this machine.
local_site_url() {
  local scheme=http
  [ -z "${SITE_TLS_CERT:-}" ] || scheme=https
  echo "$scheme://$(url_host "$(reachable_host "${SITE_LISTEN[0]}")"):${SITE_LISTEN[1]}/"
}

# busy_site_address: the first address (and the redirect's) that something already answers on; fails when none is.
busy_site_address() {
  local i all=("${SITE_LISTEN[@]}" "${SITE_REDIRECT[@]}")
  for ((i = 0; i < ${#all[@]}; i += 2)); do
    if address_in_use "${all[i]}" "${all[i + 1]}"; then
      socket_text "${all[i]}" "${all[i + 1]}"
      return 0
    fi
  done
  return 1
}

# expand_site_lines TEMPLATE PORT: TEMPLATE with each line "@LINES:FUNCTION@" replaced by what
# FUNCTION prints, @TIMEZONE@ by the site's zone and @SHIPPED_PAGES@ by shipped_pages_pattern. Without
# SITE_LISTEN (a caller that gives a port only) the site listens on 127.0.0.1:PORT, plain HTTP.
expand_site_lines() {
  local SITE_LISTEN=("${SITE_LISTEN[@]:-}") SITE_REDIRECT=("${SITE_REDIRECT[@]:-}")
  [ -n "${SITE_LISTEN[0]}" ] || SITE_LISTEN=(127.0.0.1 "$2")
  [ -n "${SITE_REDIRECT[0]}" ] || SITE_REDIRECT=()
  local zone=${SITE_TIMEZONE:-} pages line
  [ -n "$zone" ] || zone=$(machine_timezone)
  pages=$(shipped_pages_pattern)
  while IFS= read -r line || [ -n "$line" ]; do
    case $line in
      @LINES:*@) "${line:7:${#line}-8}" ;;
      *) line=${line//@TIMEZONE@/$zone}; printf '%s\n' "${line//@SHIPPED_PAGES@/$pages}" ;;
    esac
  done <"$1"
}
