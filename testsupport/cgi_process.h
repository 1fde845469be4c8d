// Test helpers: a temporary installation of programs, CGI requests run through the launcher, and the pages they expect.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "launcher.h"

namespace testing_cgi {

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

// The variables a CGI server gives `program` for `method` and `query`.
environment server_environment(const std::filesystem::path& program, const std::string& method,
                               const std::string& query);

// Sets each variable of `extra` in `env`, replacing one of the same name.
void merge(environment& env, const environment& extra);

// The variables of a GET with QUERY_STRING `query`: the server's, CONTENT_LENGTH 0, then `extra`.
environment get_environment(const std::filesystem::path& program, const std::string& query = "",
                            const environment& extra = {});

// The variables of a urlencoded POST of `body_size` bytes with QUERY_STRING `query`: the server's,
// CONTENT_TYPE, CONTENT_LENGTH, then `extra`.
environment post_environment(const std::filesystem::path& program, std::size_t body_size,
                             const std::string& query = "", const environment& extra = {});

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
