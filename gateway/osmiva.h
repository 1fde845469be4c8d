// Osmiva: request start-up, the request variables, form decoding, the response writer and the error page.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "runtime_error.h"

// ---- Request variables, written once by capture_request and read directly by the programs.
extern std::string CGI_Accept;
extern std::string CGI_AuthType;
extern std::string CGI_ContentLength;
extern std::string CGI_ContentType;
extern std::string CGI_Cookie;
extern std::string CGI_GatewayInterface;
extern std::string CGI_PathInfo;
extern std::string CGI_PathTranslated;
extern std::string CGI_QueryString;
extern std::string CGI_Referer;
extern std::string CGI_RemoteAddr;
extern std::string CGI_RemoteHost;
extern std::string CGI_RemoteIdent;
extern std::string CGI_RemoteUser;
extern std::string CGI_RequestMethod;
extern std::string CGI_ScriptName;
extern std::string CGI_ServerSoftware;
extern std::string CGI_ServerName;
extern std::string CGI_ServerPort;
extern std::string CGI_ServerProtocol;
extern std::string CGI_UserAgent;
extern int32_t content_length_value;
extern int stdin_handle;
extern int stdout_handle;
extern std::string webmaster_address;
extern std::string error_text;
extern std::string posted_data;

struct form_pair {
  std::string name;
  std::string value;
};
// Entry 0 stays empty; decoded pairs start at index 1, body pairs before query pairs.
extern std::vector<form_pair> tPair;

// The largest body read; a longer CONTENT_LENGTH is refused with the error page.
inline constexpr int32_t max_content_length = 1048576;
// A refused body is read and dropped up to this many bytes first, so that the web server, which is
// still sending it, can deliver the error page; past it the program stops reading.
inline constexpr int64_t max_discarded_body = 16 * 1048576;

// ---- Start-up (the program supplies app_main).
void app_main();
// Serves one CGI request, or FastCGI requests when standard input is a listening socket; then ends the process.
[[noreturn]] void gateway_main();
void capture_request();

// ---- Form data.
void read_form_data();
void parse_pairs(std::string_view text);
std::string decode_component(std::string_view raw);
std::string percent_decode(std::string_view text);
std::string get_form_value(std::string_view name);

// ---- Response writer and page frame.
void send_line(std::string_view text);
// The page head from <HTML><HEAD> to the body tag: what send_page_head sends after the header,
// and what the boards' static pages begin with.
std::array<std::string, 5> page_head_lines(std::string_view title);
void send_page_head(std::string_view title);
// The head of a page that sends the browser on to `url` after `seconds`, from <HTML><HEAD> to
// `body_tag`, after the header lines the caller has sent.
void send_refresh_page_head(std::string_view title, int seconds, std::string_view url, std::string_view body_tag);
void send_page_foot();
std::string newlines_to_br(std::string_view text);
std::string escape_angle_brackets(std::string_view text);
// & < > " as &amp; &lt; &gt; &quot;: visitor text never becomes markup.
std::string escape_html(std::string_view text);
// escape_html for visitor text shown on a page: a reference to a character that code page 932 cannot
// hold (kept_reference_length) stays as it is, so that the page shows the character.
std::string escape_visitor_text(std::string_view text);

// ---- The error page, written by the trap in gateway_main.
void send_error_page();
// The error text of the trap: description, " Error Number = ", the number with its leading blank.
std::string compose_error_text(const run_time_error& error);
