// Temporary installations of the built programs, CGI requests for the launcher, and the pages the programs write.
#include "cgi_process.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "site_constants.h"
#include "text.h"

namespace testing_cgi {

namespace fs = std::filesystem;

installation::installation(const std::vector<std::string>& programs, const fs::path& parent) {
  std::string pattern = ((parent.empty() ? fs::temp_directory_path() : parent) / "quorel-test-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  dir_ = pattern;
  for (const auto& name : programs) add_program(name);
}

installation::~installation() {
  std::error_code ignored;
  fs::remove_all(dir_, ignored);
}

void installation::add_program(const std::string& name) {
  if (!fs::exists(built_program(name))) {
    throw std::runtime_error(name + " is not built: " + built_program(name).string() + " is missing");
  }
  fs::copy_file(built_program(name), dir_ / name, fs::copy_options::overwrite_existing);
}

fs::path built_program(const std::string& name) {
  return fs::path(QUOREL_BIN_DIR) / name;
}

fs::path source_path(const std::string& relative) {
  return fs::path(QUOREL_SOURCE_DIR) / relative;
}

environment server_environment(const fs::path& program, const std::string& method, const std::string& query) {
  return {{"GATEWAY_INTERFACE", "CGI/1.1"},
          {"REQUEST_METHOD", method},
          {"QUERY_STRING", query},
          {"SCRIPT_NAME", "/scripts/" + program.filename().string() + ".exe"},
          {"SERVER_NAME", "127.0.0.1"},
          {"SERVER_PORT", "8080"},
          {"SERVER_PROTOCOL", "HTTP/1.1"},
          {"SERVER_SOFTWARE", "test"},
          {"REMOTE_ADDR", "127.0.0.1"}};
}

void merge(environment& env, const environment& extra) {
  for (const auto& [k, v] : extra) {
    bool replaced = false;
    for (auto& entry : env) {
      if (entry.first == k) {
        entry.second = v;
        replaced = true;
      }
    }
    if (!replaced) env.emplace_back(k, v);
  }
}

environment get_environment(const fs::path& program, const std::string& query, const environment& extra) {
  environment env = server_environment(program, "GET", query);
  env.emplace_back("CONTENT_LENGTH", "0");
  merge(env, extra);
  return env;
}

environment post_environment(const fs::path& program, std::size_t body_size, const std::string& query,
                             const environment& extra) {
  environment env = server_environment(program, "POST", query);
  env.emplace_back("CONTENT_TYPE", "application/x-www-form-urlencoded");
  env.emplace_back("CONTENT_LENGTH", std::to_string(body_size));
  merge(env, extra);
  return env;
}

response get(const fs::path& program, const std::string& query, const environment& extra) {
  request req;
  req.env = get_environment(program, query, extra);
  return run(program, req);
}

response post(const fs::path& program, const std::string& body, const std::string& query,
              const environment& extra) {
  request req;
  req.env = post_environment(program, body.size(), query, extra);
  req.body = body;
  return run(program, req);
}

std::string sjis(std::string_view utf8) {
  return utf8_to_cp932(utf8);
}

std::string from_sjis(std::string_view bytes) {
  return cp932_to_utf8(bytes);
}

std::string page_head(std::string_view title) {
  std::string head = "Status: 200 OK\r\nContent-type: text/html\r\n\r\n<HTML><HEAD><TITLE>" + std::string(title) +
                     "</TITLE>\r\n<META HTTP-EQuiv=Content-Type Content=text/html; x-sjis>\r\n"
                     "<META NAME=GENERATOR Content=" + std::string(site_generator) + ">\r\n</HEAD>\r\n"
                     "<BODY bgcolor=#DDFFDD>\r\n";
  return sjis(head);
}

std::string html_escaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else if (c == '"') out += "&quot;";
    else out += c;
  }
  return out;
}

std::string error_page(std::string_view script_name, std::string_view description, int number) {
  std::string number_text = number < 0 ? std::to_string(number) : " " + std::to_string(number);
  std::string address = site_webmaster_address;
  std::string body = "<H1>" + html_escaped(script_name) + "のエラー</H1><hr>\r\n"
                     "次に示したような内部エラーが発生しました。\r\n"
                     "<PRE>" + html_escaped(std::string(description) + " Error Number = " + number_text) +
                     "</PRE><hr>\r\n"
                     "上記エラーメッセージとエラーコードを記録して下さい。<br>\r\n"
                     "エラー発生時にどのような操作を行ったのか記録して下さい。<br>\r\n"
                     "フォームや検索ボックスにどのようなデーターを入力したのか記録して下さい。<br>\r\n"
                     "以上の記録はエラー発生の解析と修正に役立ちます。<br>\r\n"
                     "それからこのサーバーの管理者に連絡して下さい。<hr>\r\n"
                     "<A HREF=\"mailto:" + address + "\">\r\n"
                     "<ADDRESS>&lt;" + address + "&gt;</ADDRESS></A>\r\n"
                     "</BODY></HTML>\r\n";
  return page_head("内部エラー") + sjis(body);
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string form_encode(std::string_view utf8) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : sjis(utf8)) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '*') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

}  // namespace testing_cgi
