// Test helpers: a temporary installation of programs, and one CGI request run against a program.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testing_cgi {

using environment = std::vector<std::pair<std::string, std::string>>;

enum class output_kind { pipe, regular_file };

struct request {
  environment env;          // the whole environment of the process (nothing else is inherited)
  std::string body;         // written to standard input, which is then closed
  output_kind output = output_kind::pipe;
  std::string output_prefill;  // bytes already in the output file (regular_file only)
};

struct response {
  std::string bytes;
  int exit_status = -1;
};

// A fresh directory holding copies of the named programs from the build; removed at destruction. It is
// made inside `parent` (the system's temporary directory when empty), e.g. a small file system.
class installation {
 public:
  explicit installation(const std::vector<std::string>& programs = {}, const std::filesystem::path& parent = {});
  ~installation();
  installation(const installation&) = delete;
  installation& operator=(const installation&) = delete;

  const std::filesystem::path& dir() const { return dir_; }
  std::filesystem::path program(const std::string& name) const { return dir_ / name; }
  void add_program(const std::string& name);

 private:
  std::filesystem::path dir_;
};

std::filesystem::path built_program(const std::string& name);
std::filesystem::path source_path(const std::string& relative);

response run(const std::filesystem::path& program, const request& req);

// How a program is started beyond its environment, for the fault tests.
struct launch_options {
  // RLIMIT_FSIZE of the process, in bytes: writes past it come back short and then fail with EFBIG
  // (SIGXFSZ is left at its default, so a program that does not ignore it dies of it).
  std::optional<std::uint64_t> file_size_limit;
  // A command that runs the program, e.g. strace and its options, the first an absolute path; the
  // program's path is added as its last argument.
  std::vector<std::string> wrapper;
};

// Starts `program` in its own directory with exactly `env`, standard input from `stdin_fd` and standard
// output to `stdout_fd` (both stay open here); returns its process id. SIGPIPE is ignored from then on,
// so a program that ends without reading its body cannot end the test process.
int start_program(const std::filesystem::path& program, const environment& env, int stdin_fd, int stdout_fd,
                  const launch_options& options = {});

// Waits for the process; its exit status, or 128 + the signal that ended it.
int wait_for_exit(int pid);

// Writes all of `bytes`, stopping quietly when the reader has gone.
void write_all_to(int fd, std::string_view bytes);

// The variables a CGI server gives `program` for `method` and `query`.
environment server_environment(const std::filesystem::path& program, const std::string& method,
                               const std::string& query);

// Sets each variable of `extra` in `env`, replacing one of the same name.
void merge(environment& env, const environment& extra);

// A GET with QUERY_STRING `query` and the usual server variables.
response get(const std::filesystem::path& program, const std::string& query = "",
             const environment& extra = {});

// A urlencoded POST of `body` (already encoded), with QUERY_STRING `query`.
response post(const std::filesystem::path& program, const std::string& body, const std::string& query = "",
              const environment& extra = {});

// UTF-8 text in code page 932, as the programs write it, and back.
std::string sjis(std::string_view utf8);
std::string from_sjis(std::string_view bytes);

// The standard page head in code page 932, up to and including the body tag.
std::string page_head(std::string_view title);

// & < > " as &amp; &lt; &gt; &quot;: what the pages show of text that must not become markup.
std::string html_escaped(std::string_view text);

// The whole error page in code page 932 for `script_name` and the error's description and number.
std::string error_page(std::string_view script_name, std::string_view description, int number);

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, std::string_view bytes);

// Percent-encodes the code page 932 form of `utf8` as a browser does ("+" for a blank).
std::string form_encode(std::string_view utf8);

}  // namespace testing_cgi
