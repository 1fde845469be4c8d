// Start-up: the error trap around capture, decoding and the application, and the request variables.
#include <csignal>
#include <cstdlib>
#include <new>

#include "conversions.h"
#include "fastcgi.h"
#include "osmiva.h"
#include "output.h"
#include "site_constants.h"
#include "text.h"

std::string CGI_Accept;
std::string CGI_AuthType;
std::string CGI_ContentLength;
std::string CGI_ContentType;
std::string CGI_Cookie;
std::string CGI_GatewayInterface;
std::string CGI_PathInfo;
std::string CGI_PathTranslated;
std::string CGI_QueryString;
std::string CGI_Referer;
std::string CGI_RemoteAddr;
std::string CGI_RemoteHost;
std::string CGI_RemoteIdent;
std::string CGI_RemoteUser;
std::string CGI_RequestMethod;
std::string CGI_ScriptName;
std::string CGI_ServerSoftware;
std::string CGI_ServerName;
std::string CGI_ServerPort;
std::string CGI_ServerProtocol;
std::string CGI_UserAgent;
int32_t content_length_value = 0;
int stdin_handle = 0;
int stdout_handle = 1;
std::string webmaster_address;
std::string error_text;
std::string posted_data;
std::vector<form_pair> tPair;

namespace {

std::string environment_text(const char* name) {
  const char* value = std::getenv(name);
  return value ? cp932_to_utf8(value) : std::string();
}

// CONTENT_LENGTH as a whole number: the number it begins with, rounded; 0 when there is none.
int32_t content_length_number(const std::string& text) {
  double value = leading_number(text);
  if (value > max_content_length) return max_content_length + 1;  // refused later, whatever its size
  if (value < -max_content_length) return -1;
  return round_to_int32(value);
}

}  // namespace

void capture_request() {
  stdin_handle = 0;
  stdout_handle = 1;
  webmaster_address = site_webmaster_address;
  error_text.clear();
  posted_data.clear();
  CGI_Accept = environment_text("HTTP_ACCEPT");
  CGI_AuthType = environment_text("AUTH_TYPE");
  CGI_ContentLength = environment_text("CONTENT_LENGTH");
  CGI_ContentType = environment_text("CONTENT_TYPE");
  CGI_Cookie = environment_text("HTTP_COOKIE");
  CGI_GatewayInterface = environment_text("GATEWAY_INTERFACE");
  CGI_PathInfo = environment_text("PATH_INFO");
  CGI_PathTranslated = environment_text("PATH_TRANSLATED");
  CGI_QueryString = environment_text("QUERY_STRING");
  CGI_Referer = environment_text("HTTP_REFERER");
  CGI_RemoteAddr = environment_text("REMOTE_ADDR");
  CGI_RemoteHost = environment_text("REMOTE_HOST");
  CGI_RemoteIdent = environment_text("REMOTE_IDENT");
  CGI_RemoteUser = environment_text("REMOTE_USER");
  CGI_RequestMethod = environment_text("REQUEST_METHOD");
  CGI_ScriptName = environment_text("SCRIPT_NAME");
  CGI_ServerSoftware = environment_text("SERVER_SOFTWARE");
  CGI_ServerName = environment_text("SERVER_NAME");
  CGI_ServerPort = environment_text("SERVER_PORT");
  CGI_ServerProtocol = environment_text("SERVER_PROTOCOL");
  CGI_UserAgent = environment_text("HTTP_USER_AGENT");
  content_length_value = content_length_number(CGI_ContentLength);
  tPair.assign(1, form_pair{});
}

std::string compose_error_text(const run_time_error& error) {
  return error.description + " Error Number = " + number_text(error.number);
}

void run_trapped_request() {
  try {
    capture_request();
    read_form_data();
    app_main();
  } catch (const run_time_error& error) {
    answer_with_error_page(error);
  } catch (const std::bad_alloc&) {
    answer_with_error_page({err_out_of_memory, "Out of memory"});
  } catch (const std::exception& failure) {
    answer_with_error_page({err_internal, std::string("Internal error: ") + failure.what()});
  }
}

void gateway_main() {
  // A write past the file size limit then fails like a full disk, and the trap still answers.
  std::signal(SIGXFSZ, SIG_IGN);
  // Started on a listening socket (a web server's bin-path, spawn-fcgi, socket activation), the
  // program is a FastCGI responder; otherwise it serves the one CGI request it was started for.
  if (standard_input_is_listening_socket()) {
    serve_fastcgi(0, max_fastcgi_requests(std::getenv("QUOREL_FASTCGI_MAX_REQUESTS")));
    std::exit(0);
  }
  run_trapped_request();
  finish_output();
  std::exit(0);
}
