// Bounded and killed CGI runs, the fixtures every program needs, and small database and directory helpers.
#include "cgi_runner.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <csignal>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include "recordstore.h"
#include "schemas.h"

namespace robustness {

namespace {

struct started {
  int pid;
  int stdin_fd;
};

// The program with its standard input on a new pipe whose writing end the caller gets.
started start(const fs::path& program, const environment& env, int out_fd, const launch_options& options = {}) {
  int in_pipe[2];
  if (::pipe2(in_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  int pid = testing_cgi::start_program(program, env, in_pipe[0], out_fd, options);
  ::close(in_pipe[0]);
  return {pid, in_pipe[1]};
}

}  // namespace

const std::vector<std::string>& all_programs() {
  static const std::vector<std::string> names = {"calendar", "tovask", "chat",   "sprokel", "parlen", "parlemo",
                                                 "numbrel",  "counter", "horvik", "timer",   "log",    "vistrel",
                                                 "kansou",   "opinex",  "weed",   "sample",  "cookie"};
  return names;
}

bool is_built(const std::string& name) {
  return fs::exists(testing_cgi::built_program(name));
}

environment cgi_environment(const fs::path& program, const std::string& method, const std::string& query,
                            const fs::path& document_root, const environment& extra) {
  environment env = testing_cgi::server_environment(program, method, query);
  testing_cgi::merge(env, {{"SERVER_SOFTWARE", "robustness"},
                           {"HTTP_USER_AGENT", "robustness-test"},
                           {"DOCUMENT_ROOT", document_root.string()},
                           {"TZ", "JST-9"}});
  testing_cgi::merge(env, extra);
  return env;
}

outcome run_bounded(const fs::path& program, const environment& env, const std::string& body,
                    std::chrono::milliseconds limit, const launch_options& options) {
  int out_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  started child = start(program, env, out_pipe[1], options);
  ::close(out_pipe[1]);
  std::thread feeder([fd = child.stdin_fd, &body] {
    testing_cgi::write_all_to(fd, body);
    ::close(fd);
  });
  outcome result;
  auto deadline = std::chrono::steady_clock::now() + limit;
  char buf[65536];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.timed_out = true;
      ::kill(child.pid, SIGKILL);
      break;
    }
    pollfd p{out_pipe[0], POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) continue;
    ssize_t n = ::read(out_pipe[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    result.bytes.append(buf, static_cast<size_t>(n));
  }
  ::close(out_pipe[0]);
  result.exit_status = testing_cgi::wait_for_exit(child.pid);
  feeder.join();
  return result;
}

bool run_killed_after(const fs::path& program, const environment& env, const std::string& body,
                      std::chrono::microseconds delay) {
  int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  started child = start(program, env, null_fd);
  ::close(null_fd);
  testing_cgi::write_all_to(child.stdin_fd, body);  // small bodies: they fit in the pipe
  ::close(child.stdin_fd);
  std::this_thread::sleep_for(delay);
  ::kill(child.pid, SIGKILL);
  return testing_cgi::wait_for_exit(child.pid) == 128 + SIGKILL;
}

bool is_complete_response(const outcome& result) {
  if (result.timed_out || result.exit_status != 0) return false;
  // The cookie demonstration's header starts with its cookie line.
  return result.bytes.starts_with("Status: 200 OK\r\nContent-type: ") ||
         (result.bytes.starts_with("Set-Cookie:") && result.bytes.find("\r\nContent-type: ") != std::string::npos);
}

bool is_error_page(const std::string& bytes) {
  static const std::string title = testing_cgi::sjis("<TITLE>内部エラー</TITLE>");
  return bytes.find(title) != std::string::npos;
}

site::site(const std::vector<std::string>& programs, const fs::path& parent)
    : inst(programs, parent), document_root(inst.dir() / "htdocs") {
  fs::create_directories(document_root);
  auto wants = [&](const char* name) { return std::find(programs.begin(), programs.end(), name) != programs.end(); };
  fs::path dir = inst.dir();
  if (wants("calendar")) fs::create_directories(dir / "caldata");
  if (wants("chat") || wants("sprokel")) {
    fs::create_directories(dir / "chatdata");
    testing_cgi::write_file(dir / "chatdata" / "chat.dat", " 0\r\n");
  }
#ifdef GLYPH_WRITER
  if (wants("counter") || wants("timer")) {
    std::string command = std::string(GLYPH_WRITER) + " '" + dir.string() + "' >/dev/null";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("make_glyph_files failed");
  }
#endif
  auto create = [&](known_schema schema) {
    std::string name = schema_file_name(schema);
    create_database_file((dir / name).string(), name, schema);
  };
  if (wants("tovask")) create(known_schema::calendar);
  if (wants("parlen") || wants("parlemo")) create(known_schema::chat);
  if (wants("vistrel")) create(known_schema::log);
  if (wants("opinex")) create(known_schema::kansou);
  if (wants("weed")) {
    create(known_schema::weed);
    query_database(dir / "weed.mdb",
                   "INSERT INTO \"雑草\" VALUES ('Poa annua', 'スズメノカタビラ', 'annual bluegrass', 'POAAN', "
                   "'poa.htm'), ('Digitaria ciliaris', 'メヒシバ', 'southern crabgrass', 'DIGSP', 'digsp.htm')");
  }
}

outcome site::get(const std::string& name, const std::string& query, const environment& extra) const {
  environment env = cgi_environment(program(name), "GET", query, document_root, extra);
  env.emplace_back("CONTENT_LENGTH", "0");
  return run_bounded(program(name), env, "", std::chrono::seconds(20), launch);
}

outcome site::post(const std::string& name, const std::string& body, const std::string& query,
                   const environment& extra) const {
  environment base = {{"CONTENT_TYPE", "application/x-www-form-urlencoded"},
                      {"CONTENT_LENGTH", std::to_string(body.size())}};
  for (const auto& entry : extra) base.push_back(entry);
  return run_bounded(program(name), cgi_environment(program(name), "POST", query, document_root, base), body,
                     std::chrono::seconds(20), launch);
}

std::vector<std::string> query_database(const fs::path& file, const std::string& sql) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    throw std::runtime_error("cannot open " + file.string());
  }
  sqlite3_busy_timeout(db, 10000);
  std::vector<std::string> rows;
  sqlite3_stmt* stmt = nullptr;
  const char* tail = sql.c_str();
  while (*tail) {
    if (sqlite3_prepare_v2(db, tail, -1, &stmt, &tail) != SQLITE_OK) {
      std::string message = sqlite3_errmsg(db);
      sqlite3_close(db);
      throw std::runtime_error("SQL error: " + message);
    }
    if (!stmt) break;
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      std::string row;
      for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
        if (c) row += "|";
        const unsigned char* text = sqlite3_column_text(stmt, c);
        row += text ? std::string(reinterpret_cast<const char*>(text), sqlite3_column_bytes(stmt, c)) : "NULL";
      }
      rows.push_back(row);
    }
    sqlite3_finalize(stmt);
    if (rc != SQLITE_DONE) {
      std::string message = sqlite3_errmsg(db);
      sqlite3_close(db);
      throw std::runtime_error("SQL error: " + message);
    }
  }
  sqlite3_close(db);
  return rows;
}

std::vector<std::string> files_below(const fs::path& dir) {
  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file()) files.push_back(fs::relative(entry.path(), dir).string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

file_contents contents_below(const fs::path& dir) {
  file_contents contents;
  for (const auto& file : files_below(dir)) contents[file] = testing_cgi::read_file(dir / file);
  return contents;
}

fs::path required_tool(const std::string& name) {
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

}  // namespace robustness
