// Whether this process serves one request or many: what a FastCGI responder may keep between requests.
#pragma once

// From now on the process serves request after request (the FastCGI responder says so once).
void serve_many_requests();

// True once serve_many_requests was called: the record store then keeps its databases open.
bool serves_many_requests();
