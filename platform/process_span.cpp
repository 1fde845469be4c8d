// The one flag that tells a FastCGI responder from a one-request CGI process.
#include "process_span.h"

#include <vector>

namespace {

bool many_requests = false;
std::vector<void (*)()> put_off;

}  // namespace

void serve_many_requests() { many_requests = true; }

bool serves_many_requests() { return many_requests; }

void after_response(void (*work)()) {
  if (!many_requests) {
    work();
    return;
  }
  put_off.push_back(work);
}

void run_after_response_work() {
  std::vector<void (*)()> work;
  work.swap(put_off);
  for (auto* run : work) run();
}
