// Runs programs as CGI processes: a clean environment, a body on standard input, output from a pipe or file.
#include "cgi_process.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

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
  fs::copy_file(built_program(name), dir_ / name, fs::copy_options::overwrite_existing);
}

fs::path built_program(const std::string& name) {
  return fs::path(QUOREL_BIN_DIR) / name;
}

fs::path source_path(const std::string& relative) {
  return fs::path(QUOREL_SOURCE_DIR) / relative;
}

void write_all_to(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the program stopped reading: that is its business
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

int start_program(const fs::path& program, const environment& env, int stdin_fd, int stdout_fd,
                  const launch_options& options) {
  static const bool sigpipe_ignored = [] { return ::signal(SIGPIPE, SIG_IGN) != SIG_ERR; }();
  (void)sigpipe_ignored;
  std::vector<std::string> env_strings;
  for (const auto& [k, v] : env) env_strings.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string path = program.string();
  std::string dir = program.parent_path().string();
  std::vector<std::string> arguments = options.wrapper;
  arguments.push_back(path);
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::dup2(stdin_fd, 0);
    ::dup2(stdout_fd, 1);
    if (::chdir(dir.c_str()) != 0) _exit(126);
    if (options.file_size_limit) {
      rlimit limit{*options.file_size_limit, *options.file_size_limit};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
    }
    ::execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  return pid;
}

int wait_for_exit(int pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

namespace {

std::string read_all_from(int fd) {
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

}  // namespace

response run(const fs::path& program, const request& req) {
  int in_pipe[2];
  if (::pipe2(in_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  int out_pipe[2] = {-1, -1};
  std::string out_file;
  int out_fd = -1;
  if (req.output == output_kind::pipe) {
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  } else {
    out_file = (fs::temp_directory_path() / "quorel-out-XXXXXX").string();
    out_fd = ::mkstemp(out_file.data());
    if (out_fd < 0) throw std::runtime_error("mkstemp failed");
    write_all_to(out_fd, req.output_prefill);
    ::lseek(out_fd, 0, SEEK_SET);
  }
  int pid = start_program(program, req.env, in_pipe[0], req.output == output_kind::pipe ? out_pipe[1] : out_fd);
  ::close(in_pipe[0]);
  if (out_pipe[1] >= 0) ::close(out_pipe[1]);
  std::thread feeder([&] {
    write_all_to(in_pipe[1], req.body);
    ::close(in_pipe[1]);
  });
  response result;
  if (req.output == output_kind::pipe) {
    result.bytes = read_all_from(out_pipe[0]);
    ::close(out_pipe[0]);
  }
  result.exit_status = wait_for_exit(pid);
  feeder.join();
  if (req.output == output_kind::regular_file) {
    ::close(out_fd);
    result.bytes = read_file(out_file);
    ::unlink(out_file.c_str());
  }
  return result;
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

response get(const fs::path& program, const std::string& query, const environment& extra) {
  request req;
  req.env = server_environment(program, "GET", query);
  req.env.emplace_back("CONTENT_LENGTH", "0");
  merge(req.env, extra);
  return run(program, req);
}

response post(const fs::path& program, const std::string& body, const std::string& query,
              const environment& extra) {
  request req;
  req.env = server_environment(program, "POST", query);
  req.env.emplace_back("CONTENT_TYPE", "application/x-www-form-urlencoded");
  req.env.emplace_back("CONTENT_LENGTH", std::to_string(body.size()));
  merge(req.env, extra);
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
