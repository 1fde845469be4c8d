# Benchmark cases of the database programs (sourced by bench/run).
need_packages sqlite3
store_tool=$PWD/$BUILD/bin/recordstore

# fresh_databases DIR: the five empty databases in DIR.
fresh_databases() {
  "$store_tool" create "$1" >/dev/null
}

# chat_records DIR N: N posts in chat.mdb.
chat_records() {
  sqlite3 "$1/chat.mdb" "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $2)
    INSERT INTO CHAT (Name, address, kakikomi, Time)
    SELECT '太郎' || i, 'taro' || i || '@example.jp', '<FONT COLOR=#ff0000>こんにちは、' || i || '番目の発言です。</FONT>',
           '2026-12-23 09:05:03' FROM n;"
}

if have tovask; then
  for days in 100 10000 100000; do
    dir=$(install_programs tovask)
    fresh_databases "$dir"
    # `days` days from 1900 on, with notes on the 31 days of May 1997 among them.
    sqlite3 "$dir/calendar.mdb" "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < $days - 32)
      INSERT INTO calendar (Date, caldata)
      SELECT strftime('%Y%m%d', '1900-01-01', '+' || i || ' days') || '.dat', 'note ' || i FROM n;
      DELETE FROM calendar WHERE Date LIKE '199705%';
      WITH RECURSIVE d(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM d WHERE i < 31)
      INSERT INTO calendar (Date, caldata)
      SELECT '199705' || printf('%02d', i) || '.dat', '今日は' || i || '日目の日記です。' || char(13, 10) || '<b>晴れ</b> & 散歩' FROM d;"
    month=("${GET[@]}" QUERY_STRING=month=9705 SCRIPT_NAME=/scripts/tovask.exe)
    body="hidden=19970501.dat&S1=%93%FA%8BL"
    printf '%s' "$body" >"$dir/save.body"
    save=(REQUEST_METHOD=POST CONTENT_LENGTH=${#body} CONTENT_TYPE=application/x-www-form-urlencoded
          SCRIPT_NAME=/scripts/tovask.exe --stdin "$dir/save.body")
    shown=$(sed ':a;s/\B[0-9]\{3\}\>/,&/;ta' <<<"$days")
    measure tovask "month page, 31 notes, $shown days" 2 3 "$dir/tovask" "${month[@]}"
    if [ "$days" = 10000 ]; then
      # What any program that reads one record pays before its own work: a reference, not a target.
      measure "(floor)" "SQLite opens calendar.mdb, reads 1 record" - - "$WORK/store_floor" \
        FLOOR_DATABASE="$dir/calendar.mdb" FLOOR_TABLE=calendar FLOOR_KEY_FIELD=Date FLOOR_KEY=19970501.dat
    fi
    case $days in
      100)
        tovask_small=$measured_wall
        save_small=$(wall_of "$dir/tovask" "${save[@]}") ;;
      100000)
        tovask_large=$measured_wall
        growth "tovask month page, 100 → 100,000 days" "$tovask_small" "$tovask_large" "≤ 1.2"
        measure tovask "save a note, $shown days (writes)" 3 3 "$dir/tovask" "${save[@]}"
        save_large=$measured_wall
        growth "tovask save, 100 → 100,000 days" "$save_small" "$save_large" "≤ 1.2" ;;
    esac
  done
fi

if have vistrel; then
  dir=$(install_programs vistrel)
  fresh_databases "$dir"
  measure vistrel "hit (writes)" 3 3 "$dir/vistrel" "${GET[@]}"
  small=$measured_wall
  sqlite3 "$dir/log.mdb" "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000000)
    INSERT INTO log SELECT '2026-12-23 09:05:03', '192.0.2.1', NULL, 'Mozilla/5.0 (X11)' FROM n;"
  large=$(wall_of "$dir/vistrel" "${GET[@]}")
  growth "vistrel append, log of 1 → 1,000,000 records" "$small" "$large" "≤ 1.2"
fi

# An accepted feedback form, for both receivers.
feedback_form="name=%91%BE%98Y&address=taro%40example.jp&kansou=%82%A8%82%A2%82%B5%82%A2"
feedback=(REQUEST_METHOD=POST CONTENT_LENGTH=${#feedback_form} CONTENT_TYPE=application/x-www-form-urlencoded)

if have opinex; then
  dir=$(install_programs opinex)
  fresh_databases "$dir"
  printf '%s' "$feedback_form" >"$dir/form.body"
  measure opinex "accepted form (writes)" 3 3 "$dir/opinex" "${feedback[@]}" SCRIPT_NAME=/scripts/opinex.exe \
    --stdin "$dir/form.body"
fi

if have kansou; then
  dir=$(install_programs kansou)
  printf '%s' "$feedback_form" >"$dir/form.body"
  measure kansou "accepted form (appends)" 1.3 1.5 "$dir/kansou" "${feedback[@]}" SCRIPT_NAME=/scripts/kansou.exe \
    --stdin "$dir/form.body"
fi

if have weed; then
  dir=$(install_programs weed)
  fresh_databases "$dir"
  # weeds DIR N: N weeds; the search below matches one in a thousand of them.
  weeds() {
    sqlite3 "$1/weed.mdb" "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $2)
      INSERT INTO 雑草 SELECT 'Digitaria ciliaris ' || i, 'メヒシバ' || i, 'southern crabgrass ' || i, 'DIG' || i,
                               'http://example.jp/weeds/' || i || '.html' FROM n;"
  }
  weeds "$dir" 13
  query="QUERY_STRING=name=%83%81%83q%83V%83o1*&action=%98a%96%BC"
  measure weed "和名 メヒシバ1* over 13 weeds" 2 3 "$dir/weed" "${GET[@]}" "$query" SCRIPT_NAME=/scripts/weed.exe
  small=$measured_wall
  big=$(install_programs weed)
  fresh_databases "$big"
  weeds "$big" 10000
  large=$(wall_of "$big/weed" "${GET[@]}" "$query")
  growth "weed search, 13 → 10,000 weeds (a scan: linear)" "$small" "$large" "linear"
fi

for program in parlen parlemo; do
  have $program || continue
  for records in 10 100000 1000000; do
    dir=$(install_programs $program)
    fresh_databases "$dir"
    chat_records "$dir" $records
    mkdir -p "$dir/htdocs"
    if [ $program = parlen ]; then
      if [ $records = 10 ] || [ $records = 1000000 ]; then
        measure parlen "first page, $records records" 2 3 "$dir/parlen" "${GET[@]}" SCRIPT_NAME=/scripts/parlen.exe
        first=$measured_wall
      else
        first=$(wall_of "$dir/parlen" "${GET[@]}" SCRIPT_NAME=/scripts/parlen.exe)
      fi
      middle_id=$((records / 2))
      middle=$(wall_of "$dir/parlen" "${GET[@]}" "QUERY_STRING=previous=$middle_id&B3=x" SCRIPT_NAME=/scripts/parlen.exe)
      eval "parlen_first_$records=$first parlen_middle_$records=$middle"
      if [ $records = 1000000 ]; then
        body="name=%91%BE%98Y&address=taro%40example.jp&kakikomi=%82%B1%82%F1%82%C9%82%BF%82%CD"
        printf '%s' "$body" >"$dir/post.body"
        measure parlen "post, $records records (writes)" 3 3 "$dir/parlen" REQUEST_METHOD=POST CONTENT_LENGTH=${#body} \
          CONTENT_TYPE=application/x-www-form-urlencoded SCRIPT_NAME=/scripts/parlen.exe --stdin "$dir/post.body"
      fi
    else
      env -i "${GET[@]}" SCRIPT_NAME=/scripts/parlemo.exe DOCUMENT_ROOT="$dir/htdocs" "$dir/parlemo" >/dev/null
      if [ $records = 1000000 ]; then
        measure parlemo "GET, $records records (page unchanged)" 2 3 "$dir/parlemo" "${GET[@]}" \
          SCRIPT_NAME=/scripts/parlemo.exe DOCUMENT_ROOT="$dir/htdocs"
        body="name=%91%BE%98Y&address=taro%40example.jp&kakikomi=%82%B1%82%F1%82%C9%82%BF%82%CD&color=3"
        printf '%s' "$body" >"$dir/post.body"
        measure parlemo "post, $records records (writes)" 3 3 "$dir/parlemo" REQUEST_METHOD=POST CONTENT_LENGTH=${#body} \
          CONTENT_TYPE=application/x-www-form-urlencoded SCRIPT_NAME=/scripts/parlemo.exe DOCUMENT_ROOT="$dir/htdocs" \
          --stdin "$dir/post.body"
      fi
    fi
  done
  if [ $program = parlen ]; then
    growth "parlen first page, 10 → 100,000 records" "$parlen_first_10" "$parlen_first_100000" "≤ 1.2"
    growth "parlen first page, 10 → 1,000,000 records" "$parlen_first_10" "$parlen_first_1000000" "≤ 1.2"
    growth "parlen middle page, 10 → 1,000,000 records" "$parlen_middle_10" "$parlen_middle_1000000" "≤ 1.2"
  fi
done
