// Test helpers: a program started as a FastCGI responder on a listening socket, and a small client of the protocol.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "fastcgi_records.h"
#include "launcher.h"

namespace testing_cgi {

// One request as a web server sends it over FastCGI.
struct fastcgi_request {
  environment params;
  std::string body;                 // sent in STDIN records of at most record_size bytes, then the empty one
  std::size_t record_size = 65535;  // 1 to 65535
  std::size_t params_record_size = 65535;
  // The client hangs up after this many body bytes instead of sending the rest: an aborted request.
  std::optional<std::size_t> hang_up_after = std::nullopt;
};

// An open connection to a responder; closed at destruction.
struct fastcgi_connection {
  int fd = -1;
  unsigned next_request_id = 1;
  explicit fastcgi_connection(int descriptor) : fd(descriptor) {}
  fastcgi_connection(fastcgi_connection&& other) noexcept
      : fd(std::exchange(other.fd, -1)), next_request_id(other.next_request_id) {}
  ~fastcgi_connection();
  fastcgi_connection(const fastcgi_connection&) = delete;
  fastcgi_connection& operator=(const fastcgi_connection&) = delete;
};

// A program started with a fresh listening Unix socket as standard input and exactly `env` as its
// environment. Destruction ends it (SIGKILL, by its process id) and removes the socket.
class fastcgi_responder {
 public:
  explicit fastcgi_responder(const std::filesystem::path& program, const environment& env = {});
  ~fastcgi_responder();
  fastcgi_responder(const fastcgi_responder&) = delete;
  fastcgi_responder& operator=(const fastcgi_responder&) = delete;

  // A new connection to the responder's socket.
  fastcgi_connection connect() const;

  pid_t pid() const { return pid_; }

  // Waits for the responder to end by itself, up to default_deadline; its exit status, or -1 when it
  // was still running (and was then killed).
  int wait_for_exit();

 private:
  std::filesystem::path socket_dir_;
  pid_t pid_ = -1;
};

// Sends `req` on `conn` (asking the responder to keep the connection when `keep_connection`) and
// returns the STDOUT stream up to END_REQUEST; nothing when the connection ended before it. A
// hang-up request closes the connection and returns nothing. Fails the test on a protocol error
// and throws when the responder does not answer within default_deadline.
std::optional<std::string> fastcgi_exchange(fastcgi_connection& conn, const fastcgi_request& req,
                                            bool keep_connection);

// Raw bytes written to the connection as they are, for malformed input.
void send_raw(const fastcgi_connection& conn, const std::string& bytes);

// Up to `count` bytes from the connection, fewer when the responder closes it first; throws past
// default_deadline.
std::string receive_bytes(const fastcgi_connection& conn, std::size_t count);

// Everything the responder sends until it closes the connection, after the client has said it
// sends no more; throws when the connection is still open at default_deadline.
std::string receive_until_closed(const fastcgi_connection& conn);

// FastCGI records as a web server writes them, for building raw input.
std::string fastcgi_record(unsigned char type, unsigned request_id, const std::string& content);
std::string fastcgi_begin_request(unsigned request_id, bool keep_connection, unsigned role = 1);
std::string fastcgi_params(const environment& params);

}  // namespace testing_cgi
