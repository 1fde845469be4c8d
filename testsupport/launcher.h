// The one launcher of the tests: runs a program with exactly the environment given, a body on standard input, and a deadline.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testing_cgi {

using environment = std::vector<std::pair<std::string, std::string>>;

enum class output_kind { pipe, regular_file };

// Far beyond any run of the suite, the sanitizer build's included: a program still running then is hung.
inline constexpr std::chrono::milliseconds default_deadline = std::chrono::seconds(20);

// How a program is started beyond its environment, for the fault tests.
struct launch_options {
  // RLIMIT_FSIZE of the process, in bytes: writes past it come back short and then fail with EFBIG
  // (SIGXFSZ is left at its default, so a program that does not ignore it dies of it).
  std::optional<std::uint64_t> file_size_limit;
  // A command that runs the program, e.g. strace and its options, the first an absolute path; the
  // program's path and arguments are added after it.
  std::vector<std::string> wrapper;
};

struct request {
  environment env;                     // the whole environment of the process (nothing else is inherited)
  std::vector<std::string> arguments;  // after the program's path
  std::string body;                    // written to standard input, which is then closed
  output_kind output = output_kind::pipe;
  std::string output_prefill;   // bytes already in the output file (regular_file only)
  bool capture_errors = false;  // standard error into response.errors; otherwise it is the test's own
  // Past it the program and everything it started are killed, and the test fails saying so.
  std::chrono::milliseconds deadline = default_deadline;
  // A kill the test means to make: SIGKILL this long after the start, and no failure for it.
  std::optional<std::chrono::microseconds> kill_after;
  launch_options launch;
};

struct response {
  std::string bytes;      // standard output
  std::string errors;     // standard error, when captured
  int exit_status = -1;   // 128 + the signal when one ended the process
  bool timed_out = false;  // killed at its deadline (the test has failed already)
  std::int64_t body_bytes_taken = 0;  // body bytes standard input took before the program closed it
};

// Runs `program` in its own directory, in a process group of its own, and waits for it to end. SIGPIPE is
// ignored from then on, so that a program that ends without reading its body cannot end the test process.
// Throws when the program is missing, naming it.
response run(const std::filesystem::path& program, const request& req);

// The absolute path of a command on PATH; throws a clear message when it is not installed, so that a
// test that needs it fails instead of passing without it.
std::filesystem::path installed_tool(const std::string& name);

// Pointers to `strings` followed by nullptr, as execve takes its arguments and environment.
std::vector<char*> c_strings(std::vector<std::string>& strings);

// A waitpid status as a shell gives it: the exit code, or 128 + the signal that ended the process.
int exit_status_of(int status);

// Waits for the child `pid` to end and gives its exit status; -1 when `until` came first. It usually
// has ended already when its output has, so the pauses start short.
int wait_until(int pid, std::chrono::steady_clock::time_point until);

}  // namespace testing_cgi
