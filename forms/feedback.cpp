// The feedback receivers' shared request handling: checks in their fixed order and the fixed page texts.
#include "feedback.h"

#include <string_view>

#include "osmiva.h"
#include "text.h"

namespace {

const char* const page_title = "感想有り難うございました。";

}  // namespace

feedback_form read_feedback_form() {
  return {get_form_value("name"), get_form_value("address"), get_form_value("kansou")};
}

void feedback_main(void (*store)(const feedback_form& form)) {
  feedback_form form = read_feedback_form();
  send_page_head(page_title);
  send_line(std::string(page_title) + "<BR><HR>");
  if (is_empty_or_spaces(form.name) || is_empty_or_spaces(form.address) || is_empty_or_spaces(form.comments)) {
    send_line("フィールドのいくつかの項目が入力されてません。<br>前の入力フォームに戻ってもう一度実行して下さい。");
    return;
  }
  if (form.address.find('@') == std::string::npos) {
    send_line("電子メールアドレスには\"@\"が必要です。");
    return;
  }
  store(form);
  send_line("私どものホームページに感想をお寄せ頂き有り難うございます。<br>今後の参考にさせて頂きます。");
  send_page_foot();
}
