// Whether this process serves one request or many: what a FastCGI responder may keep between requests.
#pragma once

// From now on the process serves request after request (the FastCGI responder says so once).
void serve_many_requests();

// True once serve_many_requests was called: the record store then keeps its databases open.
bool serves_many_requests();

// Upkeep that need not delay the answer (the record store's folding of a long WAL): a responder
// runs it once the response is sent, a one-request process at once.
void after_response(void (*work)());

// Runs the upkeep put off during the request just answered; the FastCGI responder calls it.
void run_after_response_work();
