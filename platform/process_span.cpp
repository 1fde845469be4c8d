// The one flag that tells a FastCGI responder from a one-request CGI process.
#include "process_span.h"

namespace {

bool many_requests = false;

}  // namespace

void serve_many_requests() { many_requests = true; }

bool serves_many_requests() { return many_requests; }
