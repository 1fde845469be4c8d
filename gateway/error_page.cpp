// The error page that replaces a response when a run-time error reaches the trap, and its line in the server's error log.
#include <unistd.h>

#include <cerrno>

#include "files.h"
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

// Longest text of one field in the log line, in bytes: a huge script name or error text cannot flood the log.
constexpr size_t max_logged_field = 400;

// `text` with every control character (C0, DEL, and C1 as UTF-8) and the backslash written as \xNN,
// cut to max_logged_field bytes at a character boundary (marked "...").
std::string log_safe(std::string_view text) {
  std::string out;
  static const char hex[] = "0123456789ABCDEF";
  auto escape = [&](unsigned char byte) {
    out += "\\x";
    out += hex[byte >> 4];
    out += hex[byte & 0xF];
  };
  for (size_t i = 0; i < text.size(); ++i) {
    auto byte = static_cast<unsigned char>(text[i]);
    bool lead = (byte & 0xC0) != 0x80;
    if (lead && out.size() >= max_logged_field) {
      out += "...";
      break;
    }
    auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
    if (byte < 0x20 || byte == 0x7F || byte == '\\') {
      escape(byte);
    } else if (byte == 0xC2 && next >= 0x80 && next <= 0x9F) {
      escape(byte);
      escape(next);
      ++i;
    } else {
      out += static_cast<char>(byte);
    }
  }
  return out;
}

}  // namespace

std::string error_log_line(std::string_view program, const run_time_error& error, std::string_view method,
                           std::string_view script_name) {
  return log_safe(program.empty() ? "program" : program) + ": error page, error " + std::to_string(error.number) +
         " " + log_safe(error.description) + " (" + log_safe(method) + " " + log_safe(script_name) + ")\n";
}

void write_error_log_line(const run_time_error& error) {
  std::string line = error_log_line(program_file_name(), error, CGI_RequestMethod, CGI_ScriptName);
  // One write, so that the lines of concurrent requests never mix; a failure leaves the page unchanged.
  ssize_t written;
  do {
    written = ::write(2, line.data(), line.size());
  } while (written < 0 && errno == EINTR);
}

void answer_with_error_page(const run_time_error& error) {
  error_text = compose_error_text(error);
  attempt([&] { write_error_log_line(error); });
  send_error_page();
}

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
