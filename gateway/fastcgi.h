// The FastCGI responder: requests read from a web server's connection, each run through the trap, answers sent back.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

using name_value_pairs = std::vector<std::pair<std::string, std::string>>;

// The requests a responder serves before it ends itself, unless QUOREL_FASTCGI_MAX_REQUESTS says otherwise.
inline constexpr long default_max_fastcgi_requests = 10000;
// The bound of one request's PARAMS stream (all names and values with their lengths); past it the
// connection is dropped.
inline constexpr size_t max_fastcgi_params_bytes = 256 * 1024;

// True when standard input is a listening socket: a web server or spawner started a FastCGI responder.
bool standard_input_is_listening_socket();

// The number of requests to serve from the setting's text (nullptr when unset); the default when it
// is not a positive whole number.
long max_fastcgi_requests(const char* setting);

// Accepts connections on `listener` and serves their requests until `max_requests` have been served.
void serve_fastcgi(int listener, long max_requests);

// Serves the requests of one connection, read from `in_fd` and answered on `out_fd`, until it closes,
// breaks the protocol, or `max_requests` have been served; returns how many were served.
long serve_fastcgi_connection(int in_fd, int out_fd, long max_requests);

// True while a FastCGI request runs: its body then comes from the connection's STDIN stream.
bool fastcgi_request_active();

// Up to `size` bytes of the running request's body; 0 at its end, or when the connection failed.
size_t read_fastcgi_input(char* buffer, size_t size);

// Decodes a PARAMS stream into `pairs`; false when a length runs past the end.
bool decode_fastcgi_params(std::string_view bytes, name_value_pairs& pairs);
