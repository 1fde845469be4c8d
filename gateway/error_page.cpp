// The error page that replaces a response when a run-time error reaches the trap.
#include "osmiva.h"
#include "output.h"

namespace {

// Each step of the page runs even when an earlier one failed.
template <typename Step>
void attempt(Step step) {
  try {
    step();
  } catch (...) {
  }
}

}  // namespace

void send_error_page() {
  attempt([] { rewind_output(); });
  attempt([] { send_page_head("内部エラー"); });
  attempt([] { send_line("<H1>" + escape_html(CGI_ScriptName) + "のエラー</H1><hr>"); });
  attempt([] { send_line("次に示したような内部エラーが発生しました。"); });
  attempt([] { send_line("<PRE>" + escape_html(error_text) + "</PRE><hr>"); });
  attempt([] { send_line("上記エラーメッセージとエラーコードを記録して下さい。<br>"); });
  attempt([] { send_line("エラー発生時にどのような操作を行ったのか記録して下さい。<br>"); });
  attempt([] { send_line("フォームや検索ボックスにどのようなデーターを入力したのか記録して下さい。<br>"); });
  attempt([] { send_line("以上の記録はエラー発生の解析と修正に役立ちます。<br>"); });
  attempt([] { send_line("それからこのサーバーの管理者に連絡して下さい。<hr>"); });
  attempt([] { send_line("<A HREF=\"mailto:" + webmaster_address + "\">"); });
  attempt([] { send_line("<ADDRESS>&lt;" + webmaster_address + "&gt;</ADDRESS></A>"); });
  attempt([] { send_page_foot(); });
  attempt([] { cut_output_here(); });
}
