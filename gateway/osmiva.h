// Osmiva: request start-up, the request variables, form decoding, the response writer and the error page.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "runtime_error.h"

// ---- Request variables, written once by capture_request and read directly by the programs.
// Each CGI_ string is its environment variable (CGI_PathInfo is PATH_INFO) decoded from code page
// 932 to UTF-8, empty when unset; the four request headers come from their HTTP_ variables.
extern std::string CGI_Accept;  // HTTP_ACCEPT
extern std::string CGI_AuthType;
extern std::string CGI_ContentLength;
extern std::string CGI_ContentType;
extern std::string CGI_Cookie;  // HTTP_COOKIE
extern std::string CGI_GatewayInterface;
extern std::string CGI_PathInfo;
extern std::string CGI_PathTranslated;
extern std::string CGI_QueryString;
extern std::string CGI_Referer;  // HTTP_REFERER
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
extern std::string CGI_UserAgent;  // HTTP_USER_AGENT
// CONTENT_LENGTH as a whole number: the number it begins with, rounded (0 when none); a length past
// max_content_length reads max_content_length + 1, one below -max_content_length reads -1.
extern int32_t content_length_value;
// Where the body is read from (0) and the response written to (1); capture_request resets them.
extern int stdin_handle;
extern int stdout_handle;
// The address the error page gives for reporting faults; capture_request sets the site's own.
extern std::string webmaster_address;
// The text the error page shows (compose_error_text's); empty until a request fails.
extern std::string error_text;
// The POST body decoded from code page 932 to UTF-8, its form not yet split; empty for other methods.
extern std::string posted_data;

// One decoded name=value pair of the form data, both in UTF-8.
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
// The program's own work for one request, run by the trap after the form data is decoded; it
// raises a run_time_error to end the request with the error page.
void app_main();
// Serves one CGI request, or FastCGI requests when standard input is a listening socket; then ends the process.
[[noreturn]] void gateway_main();
// Starts a request from nothing: reads the request variables from the environment, resets the
// handles, error_text and posted_data, and leaves tPair with its empty entry 0 only.
void capture_request();
// Capture, form decoding and app_main under the error trap, leaving the response in the output spool.
void run_trapped_request();

// ---- Form data.
// Decodes the request's form data into tPair: for POST, exactly CONTENT_LENGTH bytes of body (from
// standard input, or the FastCGI request's STDIN) kept in posted_data and parsed when CONTENT_TYPE
// holds "www-form-urlencoded" (ASCII case ignored); then the query string, for every method.
// A negative or too long CONTENT_LENGTH raises err_invalid_call (the long body read and dropped up
// to max_discarded_body first), a body that ends early err_input_past_end.
void read_form_data();
// Appends the "&"-separated name=value pairs of `text` to tPair, each side through
// decode_component. It adds one entry per "=" in `text`: the ones a value's own "=" adds stay empty.
void parse_pairs(std::string_view text);
// One name or value of form data: "+" as a space, then percent_decode.
std::string decode_component(std::string_view raw);
// %XX escapes as code page 932 bytes, in UTF-8: "%%" is "%", a lead byte takes its trail byte
// (escaped or a plain character), a half-width katakana becomes full-width, merged with a following
// %DE or %DF mark; other text is kept as it is. A malformed escape, or a lead byte at the end,
// raises err_type_mismatch.
std::string percent_decode(std::string_view text);
// The value of the form field `name`, its name compared ignoring ASCII case; the values of a repeated
// name joined with ";" in tPair order (an empty one before the first non-empty is dropped); "" when absent.
std::string get_form_value(std::string_view name);

// ---- Response writer and page frame.
// Writes `text` in code page 932 ("?" for a character it lacks) and CR LF to stdout_handle.
void send_line(std::string_view text);
// The page head from <HTML><HEAD> to the body tag: what send_page_head sends after the header,
// and what the boards' static pages begin with.
std::array<std::string, 5> page_head_lines(std::string_view title);
// The header of a page ("Status: 200 OK", "Content-type: text/html", an empty line), then page_head_lines.
void send_page_head(std::string_view title);
// The head of a page that sends the browser on to `url` after `seconds`, from <HTML><HEAD> to
// `body_tag`, after the header lines the caller has sent.
void send_refresh_page_head(std::string_view title, int seconds, std::string_view url, std::string_view body_tag);
// The page's end: </BODY></HTML>.
void send_page_foot();
// Each LF as <BR>; everything else, a CR included, as it is.
std::string newlines_to_br(std::string_view text);
// < and > as &lt; and &gt;; everything else, & and " included, as it is.
std::string escape_angle_brackets(std::string_view text);
// & < > " as &amp; &lt; &gt; &quot;: visitor text never becomes markup.
std::string escape_html(std::string_view text);
// escape_html for visitor text shown on a page: a reference to a character that code page 932 cannot
// hold (kept_reference_length) stays as it is, so that the page shows the character.
std::string escape_visitor_text(std::string_view text);
// One step of escape_visitor_text at `pos`, which holds & < > or ": appends the kept reference that
// starts there or the character's reference, and returns the position after what it wrote for.
size_t append_visitor_character(std::string& out, std::string_view text, size_t pos);

// ---- The error page, written by the trap in run_trapped_request.
// Replaces what the response holds so far by the error page: the program's name, error_text and
// webmaster_address. Each line is tried even when an earlier one failed.
void send_error_page();
// The error text of the trap: description, " Error Number = ", the number with its leading blank.
std::string compose_error_text(const run_time_error& error);
// The error page for `error`, after its line on standard error (the web server's error log).
void answer_with_error_page(const run_time_error& error);
// That line: "PROGRAM: error page, error NUMBER DESCRIPTION (METHOD SCRIPT_NAME)" and a newline, with
// control characters and backslashes as \xNN, so that nothing of a request can forge or break a log line.
std::string error_log_line(std::string_view program, const run_time_error& error, std::string_view method,
                           std::string_view script_name);
