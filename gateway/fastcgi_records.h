// The FastCGI record types and header fields, shared by the responder and the tests' client.
#pragma once

#include <cstddef>
#include <cstdint>

enum record_type : uint8_t {
  begin_request_record = 1,
  abort_request_record = 2,
  end_request_record = 3,
  params_record = 4,
  stdin_record = 5,
  stdout_record = 6,
  stderr_record = 7,  // never written by the responder; the client accepts it
  get_values_record = 9,
  get_values_result_record = 10,
  unknown_type_record = 11,
};

enum protocol_status : uint8_t { request_complete = 0, cant_multiplex_connection = 1, unknown_role = 3 };

constexpr uint8_t protocol_version = 1;
constexpr unsigned responder_role = 1;
constexpr uint8_t keep_connection_flag = 1;
constexpr size_t header_size = 8;
