// A test's FastCGI web server side: the responder process on a socket of its own, and records written and read.
#include "fastcgi_client.h"

#include <cerrno>
#include <cstring>
#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace testing_cgi {

namespace {

sockaddr_un socket_address(const fs::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string text = path.string();
  if (text.size() >= sizeof address.sun_path) throw std::runtime_error("socket path too long: " + text);
  text.copy(address.sun_path, text.size());
  return address;
}

void append_length(std::string& out, std::size_t length) {
  if (length < 128) {
    out += static_cast<char>(length);
    return;
  }
  out += static_cast<char>(0x80 | (length >> 24));
  out += static_cast<char>(length >> 16);
  out += static_cast<char>(length >> 8);
  out += static_cast<char>(length);
}

// A stream (PARAMS or STDIN) cut into records of at most `record_size` bytes, and its empty end record
// when `with_end`.
std::string stream_records(unsigned char type, unsigned request_id, std::string_view bytes, std::size_t record_size,
                           bool with_end = true) {
  std::string out;
  for (std::size_t at = 0; at < bytes.size(); at += record_size) {
    out += fastcgi_record(type, request_id, std::string(bytes.substr(at, record_size)));
  }
  if (with_end) out += fastcgi_record(type, request_id, "");
  return out;
}

}  // namespace

std::string fastcgi_record(unsigned char type, unsigned request_id, const std::string& content) {
  if (content.size() > 65535) throw std::runtime_error("a FastCGI record holds at most 65535 bytes");
  std::size_t padding = (8 - content.size() % 8) % 8;
  std::string out = {1,
                     static_cast<char>(type),
                     static_cast<char>(request_id >> 8),
                     static_cast<char>(request_id),
                     static_cast<char>(content.size() >> 8),
                     static_cast<char>(content.size()),
                     static_cast<char>(padding),
                     0};
  return out + content + std::string(padding, '\0');
}

std::string fastcgi_begin_request(unsigned request_id, bool keep_connection, unsigned role) {
  std::string body = {static_cast<char>(role >> 8), static_cast<char>(role), keep_connection ? '\1' : '\0', 0, 0, 0, 0,
                      0};
  return fastcgi_record(begin_request_record, request_id, body);
}

std::string fastcgi_params(const environment& params) {
  std::string out;
  for (const auto& [name, value] : params) {
    append_length(out, name.size());
    append_length(out, value.size());
    out += name;
    out += value;
  }
  return out;
}

fastcgi_connection::~fastcgi_connection() {
  if (fd >= 0) ::close(fd);
}

fastcgi_responder::fastcgi_responder(const fs::path& program, const environment& env) {
  if (!fs::exists(program)) throw std::runtime_error(program.string() + " is not built");
  std::string pattern = (fs::temp_directory_path() / "quorel-fcgi-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  socket_dir_ = pattern;
  sockaddr_un address = socket_address(socket_dir_ / "socket");
  int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 16) != 0) {
    throw std::runtime_error("cannot make the listening socket in " + socket_dir_.string());
  }
  // Everything the child needs is made before the fork.
  std::string path = program.string();
  std::vector<std::string> entries;
  for (const auto& [name, value] : env) entries.push_back(name + "=" + value);
  std::vector<char*> envp = c_strings(entries);
  char* argv[] = {path.data(), nullptr};
  std::string dir = program.parent_path().string();
  pid_ = ::fork();
  if (pid_ == 0) {
    int null_fd = ::open("/dev/null", O_RDWR);
    if (::dup2(listener, 0) < 0 || null_fd < 0 || ::dup2(null_fd, 1) < 0 || ::chdir(dir.c_str()) != 0) _exit(127);
    // Nothing of the test's own reaches the responder: its open descriptors are its own.
    ::close_range(3, ~0U, 0);
    ::execve(path.c_str(), argv, envp.data());
    _exit(127);
  }
  ::close(listener);
  if (pid_ < 0) throw std::runtime_error("fork failed");
}

fastcgi_responder::~fastcgi_responder() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  std::error_code ignored;
  fs::remove_all(socket_dir_, ignored);
}

fastcgi_connection fastcgi_responder::connect() const {
  sockaddr_un address = socket_address(socket_dir_ / "socket");
  fastcgi_connection conn(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (conn.fd < 0 || ::connect(conn.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    throw std::runtime_error(std::string("cannot connect to the FastCGI responder: ") + std::strerror(errno));
  }
  timeval deadline{static_cast<time_t>(std::chrono::duration_cast<std::chrono::seconds>(default_deadline).count()), 0};
  ::setsockopt(conn.fd, SOL_SOCKET, SO_RCVTIMEO, &deadline, sizeof deadline);
  ::setsockopt(conn.fd, SOL_SOCKET, SO_SNDTIMEO, &deadline, sizeof deadline);
  return conn;
}

int fastcgi_responder::wait_for_exit() {
  int status = wait_until(pid_, std::chrono::steady_clock::now() + default_deadline);
  if (status >= 0) pid_ = -1;  // ended: nothing left for the destructor to kill
  return status;
}

// The only writer to a connection: MSG_NOSIGNAL keeps a responder that closed its end from ending the test.
void send_raw(const fastcgi_connection& conn, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = ::send(conn.fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the responder closed its end; what it answered can still be read
    sent += static_cast<std::size_t>(n);
  }
}

std::string receive_bytes(const fastcgi_connection& conn, std::size_t count) {
  std::string out(count, '\0');
  std::size_t got = 0;
  while (got < count) {
    ssize_t n = ::read(conn.fd, out.data() + got, count - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      throw std::runtime_error("the FastCGI responder did not answer within the deadline");
    }
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  out.resize(got);
  return out;
}

std::string receive_until_closed(const fastcgi_connection& conn) {
  ::shutdown(conn.fd, SHUT_WR);
  std::string out;
  for (;;) {
    std::string part = receive_bytes(conn, 65536);
    if (part.empty()) return out;
    out += part;
  }
}

std::optional<std::string> fastcgi_exchange(fastcgi_connection& conn, const fastcgi_request& req,
                                            bool keep_connection) {
  unsigned id = conn.next_request_id++;
  std::string out = fastcgi_begin_request(id, keep_connection) +
                    stream_records(params_record, id, fastcgi_params(req.params), req.params_record_size);
  if (req.hang_up_after) {
    out += stream_records(stdin_record, id, std::string_view(req.body).substr(0, *req.hang_up_after), req.record_size,
                          false);
    send_raw(conn, out);
    ::close(conn.fd);
    conn.fd = -1;
    return std::nullopt;
  }
  out += stream_records(stdin_record, id, req.body, req.record_size);
  send_raw(conn, out);
  std::string stdout_stream;
  for (;;) {
    std::string header = receive_bytes(conn, 8);
    if (header.size() < 8) return std::nullopt;
    auto byte = [&](std::size_t i) { return static_cast<unsigned>(static_cast<unsigned char>(header[i])); };
    EXPECT_EQ(byte(0), 1u) << "record version";
    unsigned type = byte(1);
    unsigned record_id = byte(2) << 8 | byte(3);
    std::size_t content_size = byte(4) << 8 | byte(5);
    std::string content = receive_bytes(conn, content_size);
    if (content.size() < content_size || receive_bytes(conn, byte(6)).size() < byte(6)) return std::nullopt;
    EXPECT_EQ(record_id, id) << "record type " << type;
    if (type == stdout_record) {
      stdout_stream += content;
    } else if (type == end_request_record) {
      EXPECT_EQ(content.size(), 8u);
      EXPECT_EQ(content.size() > 4 ? content[4] : -1, 0) << "protocol status of END_REQUEST";
      return stdout_stream;
    } else {
      EXPECT_EQ(type, stderr_record) << "an unexpected record type";
    }
  }
}

}  // namespace testing_cgi
