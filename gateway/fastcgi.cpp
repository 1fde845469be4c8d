// The FastCGI responder: records decoded into one request at a time, its environment, body and response.
#include "fastcgi.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "fastcgi_records.h"
#include "files.h"
#include "osmiva.h"
#include "output.h"
#include "process_span.h"

extern char** environ;

namespace {

// The largest record content that keeps the next header 8-byte aligned without padding.
constexpr size_t max_written_content = 65528;

struct record {
  uint8_t type = 0;
  unsigned request_id = 0;
  std::string content;
};

using steady_clock = std::chrono::steady_clock;

// One connection: a read buffer over it and the state of the request it carries.
struct connection {
  int in_fd = -1;
  int out_fd = -1;
  int idle_seconds = default_fastcgi_idle_seconds;
  int request_seconds = default_fastcgi_request_seconds;
  // From a BEGIN_REQUEST to the end of its body; a request still being sent then is dropped.
  std::optional<steady_clock::time_point> request_deadline;
  std::string fault;  // why the connection was ended, when the peer or the connection failed
  std::array<char, 16384> buffer{};
  size_t buffer_at = 0;
  size_t buffer_end = 0;
  bool broken = false;  // closed, failed or broke the protocol: no further record is read
  unsigned request_id = 0;
  bool keep_open = false;
  bool input_ended = false;  // the empty STDIN record arrived (or the request was aborted)
  int64_t input_taken = 0;   // STDIN bytes of this request so far, bounded like a CGI body
  bool input_refused = false;  // announced past the drain bound: not read at all
  std::string input;         // the current STDIN record's content not yet handed to the program
  size_t input_at = 0;
};

connection* active_connection = nullptr;

// Makes `conn` the running request's connection for as long as the request runs.
struct active_request {
  explicit active_request(connection& conn) { active_connection = &conn; }
  ~active_request() { active_connection = nullptr; }
  active_request(const active_request&) = delete;
  active_request& operator=(const active_request&) = delete;
};

// Ends the connection for `why` (the first reason given is the one reported).
void break_connection(connection& conn, const std::string& why) {
  conn.broken = true;
  if (conn.fault.empty()) conn.fault = why;
}

// How long the next read may wait: the idle bound, or less when the request's deadline comes first.
int milliseconds_to_wait(const connection& conn, bool& for_request) {
  auto wait = std::chrono::milliseconds(static_cast<long long>(conn.idle_seconds) * 1000);
  for_request = false;
  if (conn.request_deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*conn.request_deadline - steady_clock::now());
    if (left < wait) {
      wait = std::max(left, std::chrono::milliseconds(0));
      for_request = true;
    }
  }
  return static_cast<int>(wait.count());
}

// More bytes into the buffer; false when the peer closed (a fault inside a record only), the read
// failed, or nothing came within the bounds.
bool fill_buffer(connection& conn, bool inside_record) {
  for (;;) {
    bool for_request = false;
    pollfd ready{conn.in_fd, POLLIN, 0};
    int polled = ::poll(&ready, 1, milliseconds_to_wait(conn, for_request));
    if (polled < 0 && errno == EINTR) continue;
    if (polled == 0) {
      break_connection(conn, for_request ? "the request was not all sent within " + std::to_string(conn.request_seconds) + " s"
                                         : "no record for " + std::to_string(conn.idle_seconds) + " s");
      return false;
    }
    ssize_t n = polled < 0 ? -1 : ::read(conn.in_fd, conn.buffer.data(), conn.buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      break_connection(conn, "the read failed (" + error_reason(errno) + ")");
      return false;
    }
    if (n == 0) {
      if (inside_record) break_connection(conn, "the connection ended inside a record");
      return false;
    }
    conn.buffer_at = 0;
    conn.buffer_end = static_cast<size_t>(n);
    return true;
  }
}

// Exactly `size` bytes into `out` (appended), or false when the connection ends first.
bool read_exact(connection& conn, size_t size, std::string& out, bool inside_record = true) {
  while (size > 0) {
    if (conn.buffer_at == conn.buffer_end && !fill_buffer(conn, inside_record)) return false;
    inside_record = true;
    size_t take = std::min(size, conn.buffer_end - conn.buffer_at);
    out.append(conn.buffer.data() + conn.buffer_at, take);
    conn.buffer_at += take;
    size -= take;
  }
  return true;
}

// The next record; false (and the connection broken) when it ends or the header is not version 1.
bool read_record(connection& conn, record& rec) {
  if (conn.broken) return false;
  std::string header;
  if (!read_exact(conn, header_size, header, false)) {
    conn.broken = true;
    return false;
  }
  if (static_cast<uint8_t>(header[0]) != protocol_version) {
    break_connection(conn, "a record of protocol version " + std::to_string(static_cast<uint8_t>(header[0])));
    return false;
  }
  auto byte = [&](size_t i) { return static_cast<unsigned>(static_cast<uint8_t>(header[i])); };
  rec.type = static_cast<uint8_t>(byte(1));
  rec.request_id = byte(2) << 8 | byte(3);
  size_t content_length = byte(4) << 8 | byte(5);
  size_t padding_length = byte(6);
  rec.content.clear();
  std::string padding;
  if (!read_exact(conn, content_length, rec.content) || !read_exact(conn, padding_length, padding)) {
    conn.broken = true;
    return false;
  }
  return true;
}

void append_record(std::string& out, uint8_t type, unsigned request_id, std::string_view content) {
  size_t padding = (8 - content.size() % 8) % 8;
  const char header[header_size] = {static_cast<char>(protocol_version),
                                    static_cast<char>(type),
                                    static_cast<char>(request_id >> 8),
                                    static_cast<char>(request_id & 0xFF),
                                    static_cast<char>(content.size() >> 8),
                                    static_cast<char>(content.size() & 0xFF),
                                    static_cast<char>(padding),
                                    0};
  out.append(header, header_size);
  out.append(content);
  out.append(padding, '\0');
}

// A failed write breaks the connection (SIGPIPE is ignored by serve_fastcgi): the web server has gone,
// and the next connection is another one.
void send_bytes(connection& conn, std::string_view bytes) {
  try {
    write_all(conn.out_fd, bytes, "FastCGI connection", "FastCGI connection");
  } catch (const run_time_error& failure) {
    break_connection(conn, "the answer could not be sent: " + failure.description);
  }
}

void append_end_request(std::string& out, unsigned request_id, protocol_status status) {
  const char body[8] = {0, 0, 0, 0, static_cast<char>(status), 0, 0, 0};
  append_record(out, end_request_record, request_id, std::string_view(body, sizeof body));
}

void send_end_request(connection& conn, unsigned request_id, protocol_status status) {
  std::string out;
  append_end_request(out, request_id, status);
  send_bytes(conn, out);
}

void append_pair(std::string& out, std::string_view name, std::string_view value) {
  out += static_cast<char>(name.size());  // the answers' names and values are all short
  out += static_cast<char>(value.size());
  out.append(name);
  out.append(value);
}

// GET_VALUES: one request per connection, no multiplexing.
void answer_get_values(connection& conn, const record& rec) {
  name_value_pairs asked;
  if (!decode_fastcgi_params(rec.content, asked)) {
    break_connection(conn, "a GET_VALUES record that is not name-value pairs");
    return;
  }
  std::string answer;
  for (const auto& [name, value] : asked) {
    if (name == "FCGI_MAX_CONNS" || name == "FCGI_MAX_REQS") append_pair(answer, name, "1");
    if (name == "FCGI_MPXS_CONNS") append_pair(answer, name, "0");
  }
  if (answer.size() > max_written_content) answer.clear();  // only a peer asking the same name again and again
  std::string out;
  append_record(out, get_values_result_record, 0, answer);
  send_bytes(conn, out);
}

// A record that belongs to no request in progress: management records are answered, a second
// request on this connection is refused, anything else for another request is dropped.
void handle_other_record(connection& conn, const record& rec) {
  if (rec.request_id == 0) {
    if (rec.type == get_values_record) {
      answer_get_values(conn, rec);
    } else {
      std::string body(8, '\0');
      body[0] = static_cast<char>(rec.type);
      std::string out;
      append_record(out, unknown_type_record, 0, body);
      send_bytes(conn, out);
    }
    return;
  }
  if (rec.type == begin_request_record) send_end_request(conn, rec.request_id, cant_multiplex_connection);
}

// Waits for a responder's BEGIN_REQUEST; false when the connection ends first.
bool read_begin_request(connection& conn) {
  record rec;
  for (;;) {
    if (!read_record(conn, rec)) return false;
    if (rec.type != begin_request_record || rec.request_id == 0) {
      handle_other_record(conn, rec);
      continue;
    }
    if (rec.content.size() != 8) {
      break_connection(conn, "a BEGIN_REQUEST record of " + std::to_string(rec.content.size()) + " bytes");
      return false;
    }
    unsigned role = static_cast<uint8_t>(rec.content[0]) << 8 | static_cast<uint8_t>(rec.content[1]);
    if (role != responder_role) {
      send_end_request(conn, rec.request_id, unknown_role);
      if ((static_cast<uint8_t>(rec.content[2]) & keep_connection_flag) != 0) continue;
      break_connection(conn, "a request for role " + std::to_string(role) + ", which is not a responder's");
      return false;
    }
    conn.request_id = rec.request_id;
    conn.request_deadline = steady_clock::now() + std::chrono::seconds(conn.request_seconds);
    conn.keep_open = (static_cast<uint8_t>(rec.content[2]) & keep_connection_flag) != 0;
    return true;
  }
}

enum class params_outcome { complete, aborted, failed };

// The request's whole PARAMS stream, decoded.
params_outcome read_params(connection& conn, name_value_pairs& params) {
  record rec;
  std::string stream;
  for (;;) {
    if (!read_record(conn, rec)) {
      break_connection(conn, "the connection ended inside the params");
      return params_outcome::failed;
    }
    if (rec.request_id != conn.request_id) {
      handle_other_record(conn, rec);
      continue;
    }
    if (rec.type == abort_request_record) return params_outcome::aborted;
    if (rec.type != params_record) {
      break_connection(conn, "a record of type " + std::to_string(rec.type) + " among the params");
      return params_outcome::failed;
    }
    if (stream.size() + rec.content.size() > max_fastcgi_params_bytes) {
      break_connection(conn, "params over " + std::to_string(max_fastcgi_params_bytes) + " bytes");
      return params_outcome::failed;
    }
    if (rec.content.empty()) break;
    stream += rec.content;
  }
  params.clear();
  if (!decode_fastcgi_params(stream, params)) {
    break_connection(conn, "params that are not name-value pairs");
    return params_outcome::failed;
  }
  return params_outcome::complete;
}

// The next request of the connection with its params; false when the connection ends first. A
// request aborted before it began is ended without running.
bool next_request(connection& conn, name_value_pairs& params) {
  for (;;) {
    if (!read_begin_request(conn)) return false;
    switch (read_params(conn, params)) {
      case params_outcome::complete:
        return true;
      case params_outcome::failed:
        return false;
      case params_outcome::aborted:
        send_end_request(conn, conn.request_id, request_complete);
        if (!conn.keep_open || conn.broken) return false;
        break;
    }
  }
}

// Reads the running request's next STDIN record into conn.input; false at the end of the stream.
bool next_input_record(connection& conn) {
  record rec;
  while (!conn.input_ended) {
    if (!read_record(conn, rec)) {
      conn.input_ended = true;
      break_connection(conn, "the connection ended inside the body");
      return false;
    }
    if (rec.request_id != conn.request_id) {
      handle_other_record(conn, rec);
      continue;
    }
    if (rec.type == abort_request_record) {
      conn.input_ended = true;
      return false;
    }
    if (rec.type != stdin_record) {
      conn.input_ended = true;
      break_connection(conn, "a record of type " + std::to_string(rec.type) + " in the body");
      return false;
    }
    if (rec.content.empty()) {
      conn.input_ended = true;
      return false;
    }
    conn.input = std::move(rec.content);
    conn.input_at = 0;
    return true;
  }
  return false;
}

size_t take_input(connection& conn, char* buffer, size_t size) {
  if (conn.input_at == conn.input.size()) {
    // A body of just the bound still gets its closing record read: a web server that sends the
    // empty record after it would otherwise find the connection closed under it.
    if (conn.input_refused || conn.input_taken > max_discarded_body || !next_input_record(conn)) return 0;
  }
  size_t take = std::min(size, conn.input.size() - conn.input_at);
  std::memcpy(buffer, conn.input.data() + conn.input_at, take);
  conn.input_at += take;
  conn.input_taken += static_cast<int64_t>(take);
  return take;
}

// What the program left of the STDIN stream is read and dropped, up to the bound of a refused CGI
// body, so that the connection can carry the next request; past the bound it is closed instead.
void drain_input(connection& conn) {
  char buffer[4096];
  while (take_input(conn, buffer, sizeof buffer) > 0) {
  }
  if (!conn.input_ended) conn.keep_open = false;
}

// True when the environment entry `entry` ("NAME=value") sets the variable `name`.
bool sets_variable(std::string_view entry, std::string_view name) {
  return entry.size() > name.size() && entry.substr(0, name.size()) == name && entry[name.size()] == '=';
}

// The request's environment: the responder's own (TZ, say) with the request's params over it, so
// that getenv in the gateway and the programs sees this request and no earlier one. The responder's
// own is environ as the request starts, put back as it ends.
struct request_environment {
  std::vector<std::string> from_params;  // "NAME=value" of each param
  std::vector<char*> pointers;
  char** saved = environ;

  explicit request_environment(const name_value_pairs& params) {
    for (const auto& [name, value] : params) {
      // A name that could not be an environment variable is not one of the request's.
      if (name.empty() || name.find('=') != std::string::npos || name.find('\0') != std::string::npos) continue;
      from_params.push_back(name + "=" + value);
    }
    for (std::string& entry : from_params) pointers.push_back(entry.data());
    // The responder's own entries are its own strings, pointed at where they are, unless a param sets them.
    for (char** entry = saved; entry && *entry; ++entry) {
      std::string_view text(*entry);
      std::string_view name = text.substr(0, text.find('='));
      bool overridden = false;
      for (size_t i = 0; i < from_params.size() && !overridden; ++i) {
        overridden = sets_variable(from_params[i], name);
      }
      if (!overridden) pointers.push_back(*entry);
    }
    pointers.push_back(nullptr);
    environ = pointers.data();
  }
  ~request_environment() { environ = saved; }
  request_environment(const request_environment&) = delete;
  request_environment& operator=(const request_environment&) = delete;
};

// Runs one request from nothing and sends its response, STDOUT records and END_REQUEST. The output
// is spooled already (serve_fastcgi_connection), and each response taken leaves the spool empty.
void serve_request(connection& conn, const name_value_pairs& params) {
  conn.input_ended = false;
  conn.input_taken = 0;
  conn.input_refused = false;
  conn.input.clear();
  conn.input_at = 0;
  {
    active_request running(conn);
    request_environment environment(params);
    run_trapped_request();
    drain_input(conn);
  }
  conn.request_deadline.reset();
  std::string response = take_spooled_output();
  std::string out;
  out.reserve(response.size() + response.size() / max_written_content * header_size + 64);
  for (size_t at = 0; at < response.size(); at += max_written_content) {
    append_record(out, stdout_record, conn.request_id,
                  std::string_view(response).substr(at, max_written_content));
  }
  append_record(out, stdout_record, conn.request_id, {});
  append_end_request(out, conn.request_id, request_complete);
  send_bytes(conn, out);  // the whole response in one write
  run_after_response_work();  // the store's upkeep, which the answer did not wait for
}

// Reads one length of a name-value pair: one byte below 128, else four with the high bit dropped.
bool read_pair_length(std::string_view bytes, size_t& at, size_t& length) {
  if (at >= bytes.size()) return false;
  auto byte = [&](size_t i) { return static_cast<size_t>(static_cast<uint8_t>(bytes[i])); };
  if (byte(at) < 0x80) {
    length = byte(at);
    at += 1;
    return true;
  }
  if (bytes.size() - at < 4) return false;
  length = (byte(at) & 0x7F) << 24 | byte(at + 1) << 16 | byte(at + 2) << 8 | byte(at + 3);
  at += 4;
  return true;
}

}  // namespace

bool decode_fastcgi_params(std::string_view bytes, name_value_pairs& pairs) {
  size_t at = 0;
  while (at < bytes.size()) {
    size_t name_length = 0;
    size_t value_length = 0;
    if (!read_pair_length(bytes, at, name_length) || !read_pair_length(bytes, at, value_length)) return false;
    if (name_length > bytes.size() - at || value_length > bytes.size() - at - name_length) return false;
    pairs.emplace_back(std::string(bytes.substr(at, name_length)),
                       std::string(bytes.substr(at + name_length, value_length)));
    at += name_length + value_length;
  }
  return true;
}

bool standard_input_is_listening_socket() {
  int listening = 0;
  socklen_t size = sizeof listening;
  return ::getsockopt(0, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) == 0 && listening != 0;
}

namespace {

// A setting's positive whole number, at most `largest`; `fallback` when unset or anything else.
long positive_setting(const char* setting, long fallback, long largest) {
  if (setting == nullptr || *setting == '\0') return fallback;
  long value = 0;
  for (const char* c = setting; *c; ++c) {
    if (*c < '0' || *c > '9' || value > largest) return fallback;
    value = value * 10 + (*c - '0');
  }
  return value > 0 ? value : fallback;
}

// A bound in seconds from the responder's environment.
int seconds_setting(const char* name, int fallback) {
  return static_cast<int>(positive_setting(std::getenv(name), fallback, 86400));
}

}  // namespace

long max_fastcgi_requests(const char* setting) {
  return positive_setting(setting, default_max_fastcgi_requests, 100000000);
}

void refuse_fastcgi_input() {
  if (active_connection) active_connection->input_refused = true;
}

bool fastcgi_request_active() {
  return active_connection != nullptr;
}

size_t read_fastcgi_input(char* buffer, size_t size) {
  return active_connection ? take_input(*active_connection, buffer, size) : 0;
}

long serve_fastcgi_connection(int in_fd, int out_fd, long max_requests) {
  connection conn;
  conn.in_fd = in_fd;
  conn.out_fd = out_fd;
  conn.idle_seconds = seconds_setting("QUOREL_FASTCGI_IDLE_SECONDS", default_fastcgi_idle_seconds);
  conn.request_seconds = seconds_setting("QUOREL_FASTCGI_REQUEST_SECONDS", default_fastcgi_request_seconds);
  spool_all_output();  // every response of the connection goes to the spool, whatever fd 1 is
  serve_many_requests();  // the record store keeps its databases open for the next request
  name_value_pairs params;
  long served = 0;
  while (served < max_requests && next_request(conn, params)) {
    serve_request(conn, params);
    ++served;
    if (!conn.keep_open || conn.broken) break;
  }
  if (!conn.fault.empty()) {
    std::string line = std::string(program_invocation_short_name) + ": FastCGI connection closed: " + conn.fault + "\n";
    (void)!::write(2, line.data(), line.size());  // nothing is left to tell if standard error fails too
  }
  return served;
}

namespace {

// A responder started with descriptor 1 or 2 closed would accept its first connection there, and
// then write a stray line into it: both are opened on /dev/null first.
void open_missing_standard_descriptors() {
  for (int fd = 1; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0 && null != fd) {
      ::dup2(null, fd);
      ::close(null);
    } else if (null == fd) {
      ::fcntl(fd, F_SETFD, 0);
    }
  }
}

}  // namespace

void serve_fastcgi(int listener, long max_requests) {
  // A web server that hangs up mid-response ends that connection, not the responder.
  std::signal(SIGPIPE, SIG_IGN);
  open_missing_standard_descriptors();
  long served = 0;
  while (served < max_requests) {
    int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;  // the listener itself has failed: the web server starts another responder
    }
    served += serve_fastcgi_connection(fd, fd, max_requests - served);
    ::close(fd);
  }
}
