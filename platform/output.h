// The response on standard output. A regular file is written in place; a pipe or socket gets the
// response from a private spool when the process ends, so the error page can still replace it.
#pragma once

#include <string>
#include <string_view>

// Writes bytes to `handle`; standard output (1) goes through the spool when it is not a file.
void write_handle(int handle, std::string_view bytes);

// Moves the response back to its first byte (the error page starts over).
void rewind_output();

// Ends the response at the current position, dropping whatever was written beyond it.
void cut_output_here();

// Delivers the spooled response to standard output; call once, as the process ends.
void finish_output();

// From now on standard output goes to the spool, whatever fd 1 is, and the spool starts empty: a
// FastCGI responder sends each request's response itself.
void spool_all_output();

// The spooled response so far, leaving the spool empty.
std::string take_spooled_output();
