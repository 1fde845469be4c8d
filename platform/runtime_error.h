// Run-time errors: a number and a short description that unwind to the gateway's error trap.
#pragma once

#include <string>

// Classic numbers where one fits; the record store uses 3000 and up (store_errors.h).
enum error_number : int {
  err_invalid_call = 5,
  err_overflow = 6,
  err_out_of_memory = 7,
  err_subscript = 9,
  err_type_mismatch = 13,
  err_internal = 51,
  err_file_not_found = 53,
  err_input_past_end = 62,
  err_permission_denied = 70,
  err_path_file_access = 75,
  err_path_not_found = 76,
};

struct run_time_error {
  int number;
  std::string description;
};

[[noreturn]] void raise_error(int number, std::string description);

// The C library's text for errno `saved_errno` ("No space left on device"), without strerror.
std::string error_reason(int saved_errno);

// Raises the error that matches errno after a failed operation on the file at `path`; the
// description names it as `shown_name` (never an absolute path: visitors see it).
[[noreturn]] void raise_file_error(int saved_errno, const std::string& path, const std::string& shown_name);
