# Benchmark cases of the chat boards (sourced by bench/run).
# full_file_board DIR: chatdata with the counter at 20 and twenty two-line messages in code page 932.
full_file_board() {
  mkdir -p "$1/chatdata" "$1/htdocs"
  printf ' 20\r\n' >"$1/chatdata/chat.dat"
  local n
  for n in $(seq 1 20); do
    printf '<HR><SMALL><A HREF="mailto:taro@example.jp">太郎</A>　　2026/12/23 09:05:%02d<P><P></SMALL>\r\n<FONT COLOR=#ff0000>こんにちは、%d番目の発言です。</FONT>\r\n' \
      "$n" "$n" | iconv -f UTF-8 -t CP932 >"$1/chatdata/$(printf '%08d' "$n").dat"
  done
}

if have chat; then
  dir=$(install_programs chat)
  full_file_board "$dir"
  measure chat "GET of a full board" 1.5 1.5 "$dir/chat" "${GET[@]}" SCRIPT_NAME=/scripts/chat.exe
fi
if have sprokel; then
  dir=$(install_programs sprokel)
  full_file_board "$dir"
  env -i "${GET[@]}" SCRIPT_NAME=/scripts/sprokel.exe DOCUMENT_ROOT="$dir/htdocs" "$dir/sprokel" >/dev/null
  measure sprokel "GET of a full board" 1.5 1.5 "$dir/sprokel" "${GET[@]}" SCRIPT_NAME=/scripts/sprokel.exe \
    DOCUMENT_ROOT="$dir/htdocs"
fi
