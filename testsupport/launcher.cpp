// Starts a program with fork and execve, feeds its body, collects its output and ends it at its deadline.
#include "launcher.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <stdexcept>
#include <string_view>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "cgi_process.h"

namespace testing_cgi {

namespace fs = std::filesystem;
using steady = std::chrono::steady_clock;

std::vector<char*> c_strings(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (auto& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

int exit_status_of(int status) {
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int wait_until(int pid, steady::time_point until) {
  auto pause = std::chrono::microseconds(20);
  for (;;) {
    int status = 0;
    pid_t ended = ::waitpid(pid, &status, WNOHANG);
    if (ended == pid) return exit_status_of(status);
    if (ended < 0 && errno != EINTR) throw std::runtime_error("waitpid failed");
    if (steady::now() >= until) return -1;
    std::this_thread::sleep_for(std::min<steady::duration>(pause, until - steady::now()));
    pause = std::min(pause * 2, std::chrono::microseconds(2000));
  }
}

namespace {

// Writes all of `bytes`, stopping quietly when the reader has gone; how many were written.
std::int64_t write_all_to(int fd, std::string_view bytes) {
  std::int64_t written = 0;
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the program stopped reading: that is its business
    written += n;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return written;
}

// The standard streams the program gets; -1 for standard error leaves the test's own.
struct streams {
  int in, out, err;
};

int start(const fs::path& program, const request& req, streams fds) {
  if (::access(program.c_str(), X_OK) != 0) {
    throw std::runtime_error(program.string() + " cannot be run: it is missing or not executable");
  }
  std::vector<std::string> env_strings;
  for (const auto& [name, value] : req.env) env_strings.push_back(name + "=" + value);
  std::vector<std::string> arguments = req.launch.wrapper;
  arguments.push_back(program.string());
  arguments.insert(arguments.end(), req.arguments.begin(), req.arguments.end());
  std::vector<char*> envp = c_strings(env_strings);
  std::vector<char*> argv = c_strings(arguments);
  std::string dir = program.parent_path().string();
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // Its own group, so that a kill at the deadline reaches whatever it started (strace's tracee, say).
    ::setpgid(0, 0);
    ::dup2(fds.in, 0);
    ::dup2(fds.out, 1);
    if (fds.err >= 0) ::dup2(fds.err, 2);
    if (::chdir(dir.c_str()) != 0) _exit(126);
    if (req.launch.file_size_limit) {
      rlimit limit{*req.launch.file_size_limit, *req.launch.file_size_limit};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
    }
    ::execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  ::setpgid(pid, pid);  // also here, so that the group exists before any kill
  return pid;
}

timespec time_left(steady::time_point until) {
  auto left = std::max(until - steady::now(), steady::duration::zero());
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
  auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(left - seconds);
  return {static_cast<time_t>(seconds.count()), static_cast<long>(nanoseconds.count())};
}

// Reads the open descriptors of `fds` into `into` until every one ends; false when `until` came first.
bool read_until_end(std::vector<int> fds, std::vector<std::string*> into, steady::time_point until) {
  char buf[65536];
  while (!fds.empty()) {
    if (steady::now() >= until) return false;
    std::vector<pollfd> polled;
    for (int fd : fds) polled.push_back({fd, POLLIN, 0});
    timespec left = time_left(until);
    int ready = ::ppoll(polled.data(), polled.size(), &left, nullptr);
    if (ready <= 0) continue;  // EINTR or the time is up: the loop looks again
    for (size_t i = polled.size(); i-- > 0;) {
      if (polled[i].revents == 0) continue;
      ssize_t n = ::read(fds[i], buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        fds.erase(fds.begin() + static_cast<long>(i));
        into.erase(into.begin() + static_cast<long>(i));
      } else {
        into[i]->append(buf, static_cast<size_t>(n));
      }
    }
  }
  return true;
}

int kill_and_wait(int pid) {
  ::kill(-pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return exit_status_of(status);
}

}  // namespace

response run(const fs::path& program, const request& req) {
  static const bool sigpipe_ignored = [] { return ::signal(SIGPIPE, SIG_IGN) != SIG_ERR; }();
  (void)sigpipe_ignored;
  int in_pipe[2], out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
  if (::pipe2(in_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  std::string out_file;
  int out_fd = -1;
  if (req.output == output_kind::pipe) {
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    out_fd = out_pipe[1];
  } else {
    out_file = (fs::temp_directory_path() / "quorel-out-XXXXXX").string();
    out_fd = ::mkstemp(out_file.data());
    if (out_fd < 0) throw std::runtime_error("mkstemp failed");
    write_all_to(out_fd, req.output_prefill);
    ::lseek(out_fd, 0, SEEK_SET);
  }
  if (req.capture_errors && ::pipe2(err_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");

  steady::time_point started = steady::now();
  int pid = start(program, req, {in_pipe[0], out_fd, err_pipe[1]});
  ::close(in_pipe[0]);
  if (out_pipe[1] >= 0) ::close(out_pipe[1]);
  if (err_pipe[1] >= 0) ::close(err_pipe[1]);

  response result;
  std::thread feeder([&] {
    result.body_bytes_taken = write_all_to(in_pipe[1], req.body);
    ::close(in_pipe[1]);
  });
  steady::time_point deadline = started + req.deadline;
  steady::time_point until = req.kill_after ? std::min(deadline, started + *req.kill_after) : deadline;
  std::vector<int> outputs;
  std::vector<std::string*> collected;
  if (out_pipe[0] >= 0) outputs.push_back(out_pipe[0]), collected.push_back(&result.bytes);
  if (err_pipe[0] >= 0) outputs.push_back(err_pipe[0]), collected.push_back(&result.errors);
  bool ended = read_until_end(outputs, collected, until);
  result.exit_status = ended ? wait_until(pid, until) : -1;
  if (result.exit_status < 0) {
    result.exit_status = kill_and_wait(pid);
    result.timed_out = until == deadline;
  }
  feeder.join();
  for (int fd : outputs) ::close(fd);
  if (req.output == output_kind::regular_file) {
    ::close(out_fd);
    result.bytes = read_file(out_file);
    ::unlink(out_file.c_str());
  }
  if (result.timed_out) {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%g", std::chrono::duration<double>(req.deadline).count());
    ADD_FAILURE() << program.string() << " ran past its deadline of " << seconds << " s and was killed";
  }
  return result;
}

fs::path installed_tool(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string directories = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= directories.size()) {
    size_t end = directories.find(':', start);
    if (end == std::string::npos) end = directories.size();
    fs::path candidate = fs::path(directories.substr(start, end - start)) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  throw std::runtime_error(name + " is not installed (scripts/test installs it): this test cannot run without it");
}

}  // namespace testing_cgi
