// The response writer: every text line converted to code page 932 and ended by CR LF, and the page frame.
#include "osmiva.h"
#include "output.h"
#include "site_constants.h"
#include "text.h"

void send_line(std::string_view text) {
  std::string line;
  line.reserve(text.size() + 2);
  append_cp932(line, text);
  line += "\r\n";
  write_handle(stdout_handle, line);
}

std::array<std::string, 5> page_head_lines(std::string_view title) {
  return {"<HTML><HEAD><TITLE>" + std::string(title) + "</TITLE>",
          "<META HTTP-EQuiv=Content-Type Content=text/html; x-sjis>",
          std::string("<META NAME=GENERATOR Content=") + site_generator + ">", "</HEAD>", "<BODY bgcolor=#DDFFDD>"};
}

void send_page_head(std::string_view title) {
  send_line("Status: 200 OK");
  send_line("Content-type: text/html\r\n");
  for (const auto& line : page_head_lines(title)) send_line(line);
}

void send_refresh_page_head(std::string_view title, int seconds, std::string_view url, std::string_view body_tag) {
  send_line("<HTML><HEAD>");
  send_line("<TITLE>" + std::string(title) + "</TITLE>");
  send_line("<META HTTP-EQuiv=Content-Type Content=text/html; x-sjis>");
  send_line("<META HTTP-EQuiv=Refresh Content=\"" + std::to_string(seconds) + "; URL=" + std::string(url) + "\">");
  send_line("</HEAD>");
  send_line(body_tag);
}

void send_page_foot() {
  send_line("</BODY></HTML>");
}

namespace {

// The character reference escape_html writes for `c`, or nothing when `c` stays as it is.
std::string_view html_reference(char c) {
  switch (c) {
    case '&': return "&amp;";
    case '<': return "&lt;";
    case '>': return "&gt;";
    case '"': return "&quot;";
    default: return {};
  }
}

// `text` with every character for which `replacement` gives a text replaced by that text.
template <typename Replacement>
std::string replacing_each(std::string_view text, Replacement replacement) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    std::string_view replaced = replacement(c);
    if (replaced.empty()) {
      out += c;
    } else {
      out.append(replaced);
    }
  }
  return out;
}

}  // namespace

std::string newlines_to_br(std::string_view text) {
  return replacing_each(text, [](char c) { return c == '\n' ? std::string_view("<BR>") : std::string_view(); });
}

std::string escape_angle_brackets(std::string_view text) {
  return replacing_each(text, [](char c) { return c == '<' || c == '>' ? html_reference(c) : std::string_view(); });
}

std::string escape_html(std::string_view text) {
  return replacing_each(text, html_reference);
}

size_t append_visitor_character(std::string& out, std::string_view text, size_t pos) {
  size_t kept = text[pos] == '&' ? kept_reference_length(text, pos) : 0;
  if (kept != 0) {
    out.append(text.substr(pos, kept));
    return pos + kept;
  }
  out.append(html_reference(text[pos]));
  return pos + 1;
}

std::string escape_visitor_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_runs(out, text, [](char c) { return html_reference(c).empty(); },
              [&](size_t pos) { return append_visitor_character(out, text, pos); });
  return out;
}
