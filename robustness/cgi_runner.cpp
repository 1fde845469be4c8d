// Bounded and killed CGI runs through the launcher, the fixtures every program needs, and small database and directory helpers.
#include "cgi_runner.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <thread>

#include <sqlite3.h>

#include "fastcgi_client.h"
#include "recordstore.h"
#include "schemas.h"

namespace robustness {

const std::vector<std::string>& all_programs() {
  static const std::vector<std::string> names = {"calendar", "tovask", "chat",   "sprokel", "parlen", "parlemo",
                                                 "numbrel",  "counter", "horvik", "timer",   "log",    "vistrel",
                                                 "kansou",   "opinex",  "weed",   "sample",  "cookie"};
  return names;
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

bool fastcgi_mode() {
  const char* value = std::getenv("QUOREL_TEST_FASTCGI");
  return value != nullptr && std::string_view(value) == "1";
}

namespace {

// The answer of one FastCGI exchange, in the form of a CGI run's: status 0 when the responder
// answered the request to its end, -1 when the connection ended first.
outcome exchange(testing_cgi::fastcgi_connection& conn, const environment& env, const std::string& body) {
  std::optional<std::string> answer = testing_cgi::fastcgi_exchange(conn, {env, body}, false);
  outcome result;
  result.exit_status = answer ? 0 : -1;
  result.bytes = answer.value_or(std::string());
  return result;
}

outcome exchange(const testing_cgi::fastcgi_responder& responder, const environment& env, const std::string& body) {
  testing_cgi::fastcgi_connection conn = responder.connect();
  return exchange(conn, env, body);
}

}  // namespace

// A few responders of each program of a site, started on first use; requests go round them. A
// responder that ends itself after its number of requests drops the connections still waiting for
// it, as it would under a web server that queues them on its own socket: the load test's
// responders are given a number far beyond its requests.
struct responder_pools {
  static constexpr size_t per_program = 4;
  std::mutex lock;
  std::map<std::string, std::vector<std::unique_ptr<testing_cgi::fastcgi_responder>>> by_program;
  std::atomic<unsigned> next{0};

  outcome send(const fs::path& program, const environment& env, const std::string& body) {
    return exchange(pick(program), env, body);
  }

 private:
  const testing_cgi::fastcgi_responder& pick(const fs::path& program) {
    std::lock_guard guard(lock);
    auto& pool = by_program[program.string()];
    if (pool.empty()) {
      for (size_t k = 0; k < per_program; ++k) {
        pool.push_back(std::make_unique<testing_cgi::fastcgi_responder>(
            program, environment{{"QUOREL_FASTCGI_MAX_REQUESTS", "100000000"}}));
      }
    }
    return *pool[next++ % pool.size()];
  }
};

outcome run_bounded(const fs::path& program, const environment& env, const std::string& body,
                    const launch_options& options) {
  if (fastcgi_mode()) {
    testing_cgi::fastcgi_responder responder(program);
    return exchange(responder, env, body);
  }
  testing_cgi::request req;
  req.env = env;
  req.body = body;
  req.launch = options;
  return testing_cgi::run(program, req);
}

bool run_killed_after(const fs::path& program, const environment& env, const std::string& body,
                      std::chrono::microseconds delay) {
  if (fastcgi_mode()) {
    testing_cgi::fastcgi_responder responder(program);
    std::atomic<bool> answered{false};
    std::thread client([&] {
      try {
        answered = exchange(responder, env, body).exit_status == 0;
      } catch (const std::exception&) {
      }
    });
    std::this_thread::sleep_for(delay);
    ::kill(responder.pid(), SIGKILL);
    client.join();
    return !answered;
  }
  testing_cgi::request req;
  req.env = env;
  req.body = body;
  req.kill_after = delay;
  return testing_cgi::run(program, req).exit_status == 128 + SIGKILL;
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
    : inst(programs, parent),
      document_root(inst.dir() / "htdocs"),
      responders(fastcgi_mode() ? std::make_shared<responder_pools>() : nullptr) {
  fs::create_directories(document_root);
  auto wants = [&](const char* name) { return std::find(programs.begin(), programs.end(), name) != programs.end(); };
  fs::path dir = inst.dir();
  if (wants("calendar")) fs::create_directories(dir / "caldata");
  if (wants("chat") || wants("sprokel")) {
    fs::create_directories(dir / "chatdata");
    testing_cgi::write_file(dir / "chatdata" / "chat.dat", " 0\r\n");
  }
  if (wants("counter") || wants("timer")) {
    testing_cgi::request req;
    req.arguments = {dir.string()};
    if (testing_cgi::run(GLYPH_WRITER, req).exit_status != 0) throw std::runtime_error("make_glyph_files failed");
  }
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
  if (responders) return responders->send(program(name), env, "");
  return run_bounded(program(name), env, "", launch);
}

outcome site::post(const std::string& name, const std::string& body, const std::string& query,
                   const environment& extra) const {
  environment base = {{"CONTENT_TYPE", "application/x-www-form-urlencoded"},
                      {"CONTENT_LENGTH", std::to_string(body.size())}};
  for (const auto& entry : extra) base.push_back(entry);
  environment env = cgi_environment(program(name), "POST", query, document_root, base);
  if (responders) return responders->send(program(name), env, body);
  return run_bounded(program(name), env, body, launch);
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

}  // namespace robustness
