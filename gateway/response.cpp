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

std::string newlines_to_br(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\n') {
      out += "<BR>";
    } else {
      out += c;
    }
  }
  return out;
}

std::string escape_angle_brackets(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '<') {
      out += "&lt;";
    } else if (c == '>') {
      out += "&gt;";
    } else {
      out += c;
    }
  }
  return out;
}

std::string escape_html(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string escape_visitor_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    size_t kept = text[i] == '&' ? kept_reference_length(text, i) : 0;
    if (kept != 0) {
      out.append(text.substr(i, kept));
      i += kept - 1;
      continue;
    }
    switch (text[i]) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += text[i];
    }
  }
  return out;
}
