// Expected bytes of image responses and of the error page, for the image programs' and hit loggers' tests.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "cgi_process.h"
#include "site_constants.h"

namespace image_tests {

// The bytes a hexadecimal glyph text stands for (decoded here, apart from the programs' decoder).
inline std::string glyph_bytes(std::string_view hex) {
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    throw std::invalid_argument("not an upper-case hexadecimal digit");
  };
  if (hex.size() % 2 != 0) throw std::invalid_argument("odd hexadecimal text");
  std::string bytes;
  for (std::size_t i = 0; i < hex.size(); i += 2) bytes += static_cast<char>(digit(hex[i]) * 16 + digit(hex[i + 1]));
  return bytes;
}

inline std::string image_response(std::string_view body) {
  return "Status: 200 OK\r\nContent-type: image/gif\r\n\r\n" + std::string(body);
}

// The whole error page for `script_name` with `error_text` ("File not found: x Error Number =  53").
inline std::string error_page(std::string_view script_name, std::string_view error_text) {
  using testing_cgi::sjis;
  std::string webmaster = site_webmaster_address;
  return testing_cgi::page_head("内部エラー") +
         sjis("<H1>" + std::string(script_name) + "のエラー</H1><hr>\r\n"
              "次に示したような内部エラーが発生しました。\r\n"
              "<PRE>" + std::string(error_text) + "</PRE><hr>\r\n"
              "上記エラーメッセージとエラーコードを記録して下さい。<br>\r\n"
              "エラー発生時にどのような操作を行ったのか記録して下さい。<br>\r\n"
              "フォームや検索ボックスにどのようなデーターを入力したのか記録して下さい。<br>\r\n"
              "以上の記録はエラー発生の解析と修正に役立ちます。<br>\r\n"
              "それからこのサーバーの管理者に連絡して下さい。<hr>\r\n"
              "<A HREF=\"mailto:" + webmaster + "\">\r\n"
              "<ADDRESS>&lt;" + webmaster + "&gt;</ADDRESS></A>\r\n"
              "</BODY></HTML>\r\n");
}

}  // namespace image_tests
