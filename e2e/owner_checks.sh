# Sourced by e2e/run: the checks of what an owner does over the years, on lighttpd (and the log
# rotation on each server): the record store tool on the site, a page the owner changed kept across
# a start, a start that takes over from a running one, a backup taken under load and restored into
# a fresh site, the boot unit, and the logs rotated under load. Uses e2e/run's free_port,
# start_serve, stop_serve and serve_pid; writes its tally to OUT/owner.json.

. scripts/lib/running.sh

owner_passed=0
owner_failed=0
owner_check() {
  if [ "$2" = ok ]; then
    owner_passed=$((owner_passed + 1))
  else
    owner_failed=$((owner_failed + 1))
    echo "FAIL owner: $1: $2"
  fi
}

# owner_load URL_BASE SECONDS TAG: posts and hits on every writer, four clients at once, until the
# time is up; each client's number of answered requests goes to $work/load-TAG-N. The clients'
# processes are owner_load_pids.
owner_load_pids=()
owner_load() {
  local base=$1 seconds=$2 tag=$3 client
  owner_load_pids=()
  for client in 1 2 3 4; do
    (
      local end=$((SECONDS + seconds)) count=0
      while [ $SECONDS -lt "$end" ]; do
        curl -s -o /dev/null -d "name=c$client&address=a%40b&kakikomi=post$count&color=1&B1=x" "$base/scripts/chat.exe" &&
          curl -s -o /dev/null -d "name=c$client&address=a%40b&kakikomi=post$count&B1=x" "$base/scripts/parlen.exe" &&
          curl -s -o /dev/null -d "name=c$client&address=a%40b&kansou=post$count" "$base/scripts/kansou.exe" &&
          curl -s -o /dev/null -d "name=c$client&address=a%40b&kansou=post$count" "$base/scripts/opinex.exe" &&
          curl -s -o /dev/null "$base/scripts/log.exe" && curl -s -o /dev/null "$base/scripts/vistrel.exe" &&
          curl -s -o /dev/null "$base/scripts/counter.exe?c=owner&p=1" &&
          curl -s -o /dev/null "$base/scripts/sample.exe?load=$tag-$client-$count" && count=$((count + 1))
      done
      echo "$count" >"$work/load-$tag-$client"
    ) &
    owner_load_pids+=($!)
  done
}

# owner_longest_gap URL SECONDS FILE: polls URL every 10 ms for SECONDS; writes to FILE the longest
# time in ms between two answers and the number of failed requests.
owner_longest_gap() {
  local url=$1 end=$(($(date +%s%N) + $2 * 1000000000)) last now worst=0 failures=0
  last=$(date +%s%N)
  while [ "$(date +%s%N)" -lt "$end" ]; do
    if curl -s -f -o /dev/null --max-time 2 "$url"; then
      now=$(date +%s%N)
      [ $(((now - last) / 1000000)) -le "$worst" ] || worst=$(((now - last) / 1000000))
      last=$now
    else
      failures=$((failures + 1))
    fi
    sleep 0.01
  done
  echo "$worst $failures" >"$3"
}

# owner_whole_data SCRIPTS_DIR: "ok" when every appended record and count of the site is whole and
# every database passes SQLite's integrity check, else what is not.
owner_whole_data() {
  local scripts=$1 file
  for file in "$scripts"/*.mdb; do
    [ "$(sqlite3 "$file" 'PRAGMA integrity_check' 2>&1)" = ok ] || { echo "${file##*/} fails integrity_check"; return; }
  done
  for file in "$scripts"/*.txt "$scripts"/chatdata/*.dat; do
    [ -s "$file" ] || continue
    [ "$(tail -c 2 "$file" | od -An -tx1 | tr -d ' ')" = 0d0a ] || { echo "${file#"$scripts"/} ends inside a record"; return; }
  done
  grep -Eq $'^ ?[0-9]+\r$' "$scripts/chatdata/chat.dat" || { echo "chatdata/chat.dat is not a count"; return; }
  grep -Eq $'^[0-9]+\r$' "$scripts/owner.txt" || { echo "owner.txt is not a count"; return; }
  echo ok
}

run_owner_checks() {
  local site=$work/owner port base bin=$build/bin
  port=$(free_port)
  base=http://127.0.0.1:$port
  start_serve lighttpd cgi "$site" "$port" "$out/owner-serve.log" || { owner_check "scripts/serve starts" "it did not"; return; }
  local scripts=$site/htdocs/scripts result

  echo "==> owner's checks: the record store tool on the site"
  local tool_out
  result=ok
  tool_out=$(scripts/serve --dir "$site" --recordstore --help 2>&1) || result="--help ends with status $?"
  [[ $tool_out == "usage: recordstore create DIR"* ]] || result="--help prints: $tool_out"
  owner_check "recordstore --help through scripts/serve" "$result"
  mkdir -p "$work/old"
  cp testsupport/fixtures/mdb/jet3_jackcess_testV1997.mdb "$work/old/old.mdb"
  chmod 755 "$work/old"
  chmod 644 "$work/old/old.mdb"
  result=ok
  scripts/serve --dir "$site" --recordstore import "$work/old/old.mdb" "$scripts/imported.mdb" >"$out/owner-import.log" 2>&1 ||
    result="the import failed: $(cat "$out/owner-import.log")"
  "$site/bin/recordstore" import "$work/old/old.mdb" "$scripts/imported-too.mdb" >>"$out/owner-import.log" 2>&1 ||
    result="SITE/bin/recordstore failed: $(cat "$out/owner-import.log")"
  if [ "$result" = ok ] && [ "$(id -u)" -eq 0 ]; then
    local made
    for made in "$scripts"/imported*; do
      [ "$(stat -c %U "$made")" = www-data ] || result="${made##*/} belongs to $(stat -c %U "$made")"
    done
  fi
  [ "$result" != ok ] || [ "$(sqlite3 "$scripts/imported.mdb" 'SELECT count(*) FROM Table1')" = 2 ] ||
    result="imported.mdb lacks the rows"
  owner_check "recordstore on the site makes the programs' user's files" "$result"

  echo "==> owner's checks: a changed page kept, and a start that takes over from the running one"
  printf '<HTML>the owner\x27s own page</HTML>\r\n' >"$site/htdocs/index.html"
  local shipped
  shipped=$(iconv -f UTF-8 -t CP932 site/pages/index.html)
  owner_longest_gap "$base/scripts/sample.exe" 8 "$work/gap" &
  local poller=$! old_serve=$serve_pid
  sleep 1
  scripts/serve --server lighttpd --port "$port" --dir "$site" --programs "$bin" >"$out/owner-takeover.log" 2>&1 &
  serve_pid=$!
  wait "$poller"
  result=ok
  grep -q '^==> serving on ' "$out/owner-takeover.log" || result="the second start did not serve: $(cat "$out/owner-takeover.log")"
  [ "$(process_state "$old_serve")" = Z ] || ! kill -0 "$old_serve" 2>/dev/null || result="the first start still runs"
  wait "$old_serve" 2>/dev/null
  owner_check "a start while the site is served takes over" "$result"
  local gap failures
  read -r gap failures <"$work/gap"
  echo "    longest gap in service while the start took over: $gap ms ($failures requests failed)"
  result=ok
  [ "$gap" -le 1000 ] || result="the site did not answer for $gap ms"
  owner_check "the site answers again within a second when a start takes over" "$result"
  result=ok
  [ "$(cat "$site/htdocs/index.html")" = "$(printf '<HTML>the owner\x27s own page</HTML>\r\n')" ] || result="index.html was overwritten"
  [ "$(cat "$site/htdocs/index.html.new" 2>/dev/null)" = "$shipped" ] || result="index.html.new is not the shipped page"
  grep -q '^==> kept htdocs/index.html as its owner changed it' "$out/owner-takeover.log" || result="no start-up line says so"
  owner_check "a page the owner changed is kept, the shipped one beside it as index.html.new" "$result"

  # The next version: a page the owner never touched is replaced (here kansou.html, as an older
  # version shipped it), and the owner's page once merged with index.html.new is the shipped one.
  printf '<HTML>kansou.html as an older version shipped it</HTML>\r\n' >"$site/htdocs/kansou.html"
  local older
  older=$(sha256sum <"$site/htdocs/kansou.html" | cut -d' ' -f1)
  sed -i "s/^[0-9a-f]*  kansou.html\$/$older  kansou.html/" "$site/conf/shipped-pages"
  cp "$site/htdocs/index.html.new" "$site/htdocs/index.html"
  old_serve=$serve_pid
  scripts/serve --server lighttpd --port "$port" --dir "$site" --programs "$bin" >"$out/owner-upgrade.log" 2>&1 &
  serve_pid=$!
  local attempt
  for attempt in $(seq 1 600); do
    grep -q '^==> serving on ' "$out/owner-upgrade.log" && break
    sleep 0.1
  done
  wait "$old_serve" 2>/dev/null
  result=ok
  grep -q '^==> serving on ' "$out/owner-upgrade.log" || result="the third start did not serve: $(cat "$out/owner-upgrade.log")"
  [ "$(cat "$site/htdocs/kansou.html")" = "$(iconv -f UTF-8 -t CP932 site/pages/kansou.html)" ] ||
    result="kansou.html, untouched by its owner, was not replaced"
  [ ! -e "$site/htdocs/kansou.html.new" ] || result="kansou.html.new was written"
  [ ! -e "$site/htdocs/index.html.new" ] || result="index.html.new is still there once the owner took it over"
  ! grep -q '^==> kept' "$out/owner-upgrade.log" || result="a start-up line says a page was kept: $(grep '^==> kept' "$out/owner-upgrade.log")"
  owner_check "a page untouched by its owner is replaced, a merged NAME.new removed" "$result"

  echo "==> owner's checks: a backup under load, restored into a fresh site"
  owner_load "$base" 8 backup
  sleep 3
  result=ok
  scripts/serve --dir "$site" --backup "$work/site-backup.tar.gz" >"$out/owner-backup.log" 2>&1 ||
    result="--backup failed: $(cat "$out/owner-backup.log")"
  wait "${owner_load_pids[@]}"
  owner_check "--backup while posts and hits go on" "$result"
  result=ok
  scripts/serve --dir "$site" --restore "$work/site-backup.tar.gz" >"$out/owner-restore-refused.log" 2>&1 &&
    result="--restore into the served site was not refused"
  owner_check "--restore refuses a site being served" "$result"
  stop_serve
  local restored=$work/restored
  result=ok
  scripts/serve --dir "$restored" --restore "$work/site-backup.tar.gz" >"$out/owner-restore.log" 2>&1 ||
    result="--restore failed: $(cat "$out/owner-restore.log")"
  [ "$result" != ok ] || result=$(owner_whole_data "$restored/htdocs/scripts")
  [ "$result" != ok ] || [ "$(cat "$restored/htdocs/index.html")" = "$(cat "$site/htdocs/index.html")" ] ||
    result="the owner's page is not restored"
  owner_check "the restored data is whole: every record, count and database" "$result"
  # Archives that are not what a backup writes change nothing: a file changed after the MANIFEST
  # was made, a link, a file outside the site's data.
  local bad
  for bad in changed link outside; do
    local unpacked=$work/unpacked-$bad
    mkdir -p "$unpacked"
    tar -C "$unpacked" -xzf "$work/site-backup.tar.gz"
    case $bad in
      changed) printf 'x' >>"$unpacked/htdocs/scripts/log.txt" ;;
      link) ln -s /etc/passwd "$unpacked/htdocs/scripts/passwords.txt" ;;
      outside) mkdir -p "$unpacked/bin" && echo 'echo hi' >"$unpacked/bin/recordstore" &&
        (cd "$unpacked" && sha256sum ./bin/recordstore >>MANIFEST) ;;
    esac
    tar -C "$unpacked" -czf "$work/bad-$bad.tar.gz" .
    result=ok
    scripts/serve --dir "$work/fresh-$bad" --restore "$work/bad-$bad.tar.gz" >"$out/owner-restore-$bad.log" 2>&1 &&
      result="an archive with a $bad file was restored"
    [ "$result" != ok ] || [ -z "$(ls -A "$work/fresh-$bad")" ] || result="the refused $bad archive left $(ls -A "$work/fresh-$bad")"
    owner_check "--restore refuses an archive with a $bad file and changes nothing" "$result"
  done
  port=$(free_port)
  result=ok
  if start_serve lighttpd cgi "$restored" "$port" "$out/owner-restored-serve.log"; then
    local program status
    for program in $(site_programs); do
      status=$(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$port/scripts/$program.exe")
      [ "$status" = 200 ] || result="$program.exe answers $status"
    done
    [ "$result" != ok ] || curl -s "http://127.0.0.1:$port/scripts/chat.exe" | grep -q post ||
      result="the restored chat board has no post"
  else
    result="the restored site does not start"
  fi
  stop_serve
  owner_check "the restored site serves every program" "$result"

  echo "==> owner's checks: the boot unit"
  local root=$work/system-root
  mkdir -p "$root/lib/systemd/system" "$root/etc/systemd/system/multi-user.target.wants"
  printf '[Unit]\nDescription=the distribution'\''s lighttpd\n[Service]\nExecStart=/usr/sbin/lighttpd -D -f /etc/lighttpd/lighttpd.conf\n[Install]\nWantedBy=multi-user.target\n' \
    >"$root/lib/systemd/system/lighttpd.service"
  ln -s /lib/systemd/system/lighttpd.service "$root/etc/systemd/system/multi-user.target.wants/lighttpd.service"
  result=ok
  QUOREL_SYSTEM_ROOT=$root scripts/serve --install-service --server lighttpd --port "$port" --dir "$site" --programs "$bin" \
    >"$out/owner-service.log" 2>&1 || result="--install-service failed: $(cat "$out/owner-service.log")"
  local unit=$root/etc/systemd/system/quorel-site-$port.service
  [ "$result" != ok ] || systemd-analyze verify "$unit" >"$out/owner-unit-verify.log" 2>&1 ||
    result="systemd-analyze verify refuses it: $(cat "$out/owner-unit-verify.log")"
  [ "$result" != ok ] || grep -qx "ExecStart=$PWD/scripts/serve --server lighttpd --listen 127.0.0.1:$port --dir $site --programs $site/programs" "$unit" ||
    result="the unit does not start the installed programs with this start's options: $(grep ExecStart "$unit")"
  [ "$result" != ok ] || [ -L "$root/etc/systemd/system/multi-user.target.wants/quorel-site-$port.service" ] ||
    result="the unit is not enabled"
  [ "$result" != ok ] || [ ! -e "$root/etc/systemd/system/multi-user.target.wants/lighttpd.service" ] ||
    result="the distribution's lighttpd.service still starts at boot"
  [ "$result" != ok ] || [ -x "$site/programs/sample" ] || result="the programs for the boot are not in $site/programs"
  owner_check "--install-service writes a unit systemd-analyze accepts, enabled, the distribution's disabled" "$result"

  echo "==> owner's checks: the logs rotated under load"
  local server
  for server in lighttpd nginx apache; do
    local rotated=$work/rotate-$server
    port=$(free_port)
    if ! start_serve "$server" cgi "$rotated" "$port" "$out/owner-rotate-$server.log"; then
      owner_check "logs of $server rotated under load" "the site does not start"
      continue
    fi
    result=ok
    QUOREL_SYSTEM_ROOT=$root scripts/serve --install-service --server "$server" --port "$port" --dir "$rotated" \
      --programs "$bin" >>"$out/owner-rotate-$server.log" 2>&1 || result="--install-service failed"
    local config=$root/etc/logrotate.d/quorel-site-$port
    : >"$work/logrotate-$server.state"
    chmod 600 "$work/logrotate-$server.state"
    rm -f "$work"/load-rotate-*
    owner_load "http://127.0.0.1:$port" 10 rotate
    local round attempt
    for round in 1 2 3; do
      sleep 1
      # Each round rotates lines written since the last: the server may take a moment to reopen.
      for attempt in $(seq 1 100); do
        [ ! -s "$rotated/logs/$server-access.log" ] || break
        sleep 0.1
      done
      logrotate -f -s "$work/logrotate-$server.state" "$config" >>"$out/owner-rotate-$server.log" 2>&1 ||
        result="logrotate failed: $(tail -3 "$out/owner-rotate-$server.log")"
    done
    wait "${owner_load_pids[@]}"
    stop_serve
    local sent=0 client counted
    for client in "$work"/load-rotate-*; do sent=$((sent + $(cat "$client"))); done
    counted=$(for file in "$rotated"/logs/"$server"-access.log*; do
      case $file in *.gz) zcat "$file" ;; *) cat "$file" ;; esac
    done | grep -c 'sample.exe?load=rotate-')
    local files
    files=$(ls "$rotated"/logs/"$server"-access.log* | wc -l)
    echo "    $server: $sent requests, $counted lines in $files access log files"
    [ "$result" != ok ] || [ "$files" -ge 4 ] || result="only $files access log files after three rotations"
    [ "$result" != ok ] || [ "$sent" -gt 0 ] && [ "$counted" = "$sent" ] || result="$sent requests answered, $counted logged"
    owner_check "logs of $server rotated under load without losing a line" "$result"
  done
  echo "{\"passed\": $owner_passed, \"failed\": $owner_failed}" >"$out/owner.json"
}
