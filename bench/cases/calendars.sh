# Benchmark cases of the diary calendars (sourced by bench/run).
# note_text N: a two-line Japanese note in code page 932, as a browser would have posted it.
note_text() {
  printf '%s\r\n%s' "今日は${1}日目の日記です。" "<b>晴れ</b> & 散歩" | iconv -f UTF-8 -t CP932
}

if have calendar; then
  dir=$(install_programs calendar)
  mkdir -p "$dir/caldata"
  for day in $(seq -w 1 31); do note_text "$day" >"$dir/caldata/199705$day.dat"; done
  measure calendar "month page, 31 notes" 1.5 1.5 "$dir/calendar" "${GET[@]}" QUERY_STRING=month=9705 \
    SCRIPT_NAME=/scripts/calendar.exe
  measure calendar "day editor" 1.3 1.5 "$dir/calendar" "${GET[@]}" QUERY_STRING=date=19970501.dat \
    SCRIPT_NAME=/scripts/calendar.exe
fi
