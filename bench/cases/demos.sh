# Benchmark cases of the demonstrations (sourced by bench/run).
if have sample; then
  dir=$(install_programs sample)
  measure sample "GET with 3 fields" 1.3 1.5 "$dir/sample" "${GET[@]}" "QUERY_STRING=field1=%82%A0&field2=b+c&x=1" \
    SCRIPT_NAME=/scripts/sample.exe
fi
if have cookie; then
  dir=$(install_programs cookie)
  measure cookie "GET" 1.3 1.5 "$dir/cookie" "${GET[@]}" SCRIPT_NAME=/scripts/cookie.exe
fi
