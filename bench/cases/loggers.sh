# Benchmark cases of the hit loggers (sourced by bench/run).
if have log; then
  dir=$(install_programs log)
  measure log "hit" 1.3 1.5 "$dir/log" "${GET[@]}"
  small=$measured_wall
  big=$(install_programs log)
  awk 'BEGIN { for (i = 0; i < 1000000; i++) printf "2026/12/23 09:05:03,192.0.2.1,host.example,Mozilla/5.0 (X11)\r\n" }' \
    >"$big/log.txt"
  large=$(wall_of "$big/log" "${GET[@]}")
  growth "log append, log of 1 → 1,000,000 lines" "$small" "$large" "≤ 1.2"
fi
