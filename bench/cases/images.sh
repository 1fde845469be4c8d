# Benchmark cases of the counter and clock images (sourced by bench/run).
glyph_tool=$PWD/$BUILD/tools/make_glyph_files
for program in numbrel counter; do
  if have $program; then
    dir=$(install_programs $program)
    [ $program = counter ] && "$glyph_tool" "$dir" >/dev/null
    printf '000041\r\n' >"$dir/top.txt"
    measure $program "p=1 (counts)" 1.3 1.5 "$dir/$program" "${GET[@]}" "QUERY_STRING=p=1&c=top"
    measure $program "p=4 (reads)" 1.3 1.5 "$dir/$program" "${GET[@]}" "QUERY_STRING=p=4&c=top"
  fi
done
for program in horvik timer; do
  if have $program; then
    dir=$(install_programs $program)
    [ $program = timer ] && "$glyph_tool" "$dir" >/dev/null
    measure $program "p=6 (AM/PM)" 1.3 1.5 "$dir/$program" "${GET[@]}" "QUERY_STRING=p=6"
  fi
done
