// Running the real programs for the robustness tests: bounded runs, runs killed at a chosen moment, fixtures.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cgi_process.h"

namespace robustness {

namespace fs = std::filesystem;
using testing_cgi::environment;
using testing_cgi::launch_options;

// The seventeen programs.
const std::vector<std::string>& all_programs();

// What a CGI server gives `program` for `method` and `query`, with DOCUMENT_ROOT set to `document_root`.
environment cgi_environment(const fs::path& program, const std::string& method, const std::string& query,
                            const fs::path& document_root, const environment& extra = {});

using outcome = testing_cgi::response;

// The programs run as CGI processes, or as FastCGI responders when the environment holds
// QUOREL_TEST_FASTCGI=1 (ctest runs the load and fault tests both ways): then a bounded or killed
// run starts a responder of its own and sends it the one request, and a site keeps a few
// responders of each program that serve every request made through it.
bool fastcgi_mode();

// Runs the program with `env` and `body` on standard input through the launcher, with its deadline.
outcome run_bounded(const fs::path& program, const environment& env, const std::string& body,
                    const launch_options& options = {});

// Starts the program and sends it SIGKILL after `delay`. True when the signal ended it before it had
// answered (false when it had already finished).
bool run_killed_after(const fs::path& program, const environment& env, const std::string& body,
                      std::chrono::microseconds delay);

// A response of the program's own: exited normally, in time, with "Status: 200 OK" and a content type
// (or the cookie line first, for the cookie demonstration).
bool is_complete_response(const outcome& result);
// The error page of the gateway's trap.
bool is_error_page(const std::string& bytes);

// An installation of `programs` with what each needs to answer a plain request: data directories, an
// empty board, glyph files, empty databases (a few weeds in weed.mdb), and a document root "htdocs".
// It is made inside `parent` when one is given (a small file system, say).
struct responder_pools;

struct site {
  explicit site(const std::vector<std::string>& programs, const fs::path& parent = {});
  testing_cgi::installation inst;
  fs::path document_root;
  launch_options launch;  // how get and post start the program (CGI only)
  std::shared_ptr<responder_pools> responders;  // in FastCGI mode: each program's responders
  fs::path program(const std::string& name) const { return inst.program(name); }
  outcome get(const std::string& name, const std::string& query = "", const environment& extra = {}) const;
  outcome post(const std::string& name, const std::string& body, const std::string& query = "",
               const environment& extra = {}) const;
};

// Runs one SQL statement against a database file and returns the first column of every row, "|"-joined
// per row ("NULL" for Null); throws on an error.
std::vector<std::string> query_database(const fs::path& file, const std::string& sql);

// Every regular file below `dir`, as paths relative to it.
std::vector<std::string> files_below(const fs::path& dir);

// The bytes of every regular file below `dir`, by path relative to it.
using file_contents = std::map<std::string, std::string>;
file_contents contents_below(const fs::path& dir);

}  // namespace robustness
