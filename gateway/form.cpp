// Form data: the POST body and the query string split into pairs and decoded from Shift-JIS escapes.
#include <cerrno>
#include <string>

#include <unistd.h>

#include "conversions.h"
#include "fastcgi.h"
#include "osmiva.h"
#include "text.h"

namespace {

// The (up to) two characters at `pos` read as one hexadecimal number; anything else is Type mismatch.
unsigned read_hex(std::string_view text, size_t pos) {
  int high = pos < text.size() ? hex_digit_value(text[pos]) : -1;
  if (high < 0) raise_error(err_type_mismatch, "Type mismatch: malformed percent escape in form data");
  if (pos + 1 >= text.size()) return static_cast<unsigned>(high);
  int low = hex_digit_value(text[pos + 1]);
  if (low < 0) {
    // A single digit followed by something else is not a number either, except at the very end.
    raise_error(err_type_mismatch, "Type mismatch: malformed percent escape in form data");
  }
  return static_cast<unsigned>(high * 16 + low);
}

// Body bytes from standard input (a read a signal interrupted is made again), or from the STDIN
// stream of the FastCGI request being served.
ssize_t read_request_input(char* buffer, size_t size) {
  if (fastcgi_request_active()) return static_cast<ssize_t>(read_fastcgi_input(buffer, size));
  for (;;) {
    ssize_t n = ::read(stdin_handle, buffer, size);
    if (n >= 0 || errno != EINTR) return n;
  }
}

bool contains_ignoring_case(std::string_view text, std::string_view word) {
  for (size_t i = 0; i + word.size() <= text.size(); ++i) {
    if (equal_ignoring_ascii_case(text.substr(i, word.size()), word)) return true;
  }
  return false;
}

// The body, exactly CONTENT_LENGTH bytes; a body that ends early is refused, never waited for.
std::string read_body(int32_t length) {
  std::string body(static_cast<size_t>(length), '\0');
  size_t got = 0;
  while (got < body.size()) {
    ssize_t n = read_request_input(body.data() + got, body.size() - got);
    if (n <= 0) {
      raise_error(err_input_past_end, "Input past end of file: the request body ended after " +
                                          std::to_string(got) + " of " + std::to_string(length) + " bytes");
    }
    got += static_cast<size_t>(n);
  }
  return body;
}

// Reads and drops a refused body in a small buffer, up to max_discarded_body bytes: a server that is
// still sending it would otherwise fail on the closed pipe (a 502 or a reset) instead of the error page.
// A body announced past that bound is never read at all: it would never be drained, and one that
// never comes would hold the answer.
void discard_body() {
  double announced = leading_number(CGI_ContentLength);
  if (!(announced <= static_cast<double>(max_discarded_body))) {
    refuse_fastcgi_input();
    return;
  }
  int64_t left = static_cast<int64_t>(announced + 0.5);
  char buffer[4096];
  while (left > 0) {
    size_t wanted = left < static_cast<int64_t>(sizeof buffer) ? static_cast<size_t>(left) : sizeof buffer;
    ssize_t n = read_request_input(buffer, wanted);
    if (n <= 0) return;
    left -= n;
  }
}

}  // namespace

void read_form_data() {
  if (CGI_RequestMethod == "POST") {
    if (content_length_value < 0) {
      raise_error(err_invalid_call, "Invalid CONTENT_LENGTH: a negative body length");
    }
    if (content_length_value > max_content_length) {
      discard_body();
      raise_error(err_invalid_call, "Request body too large: the limit is " +
                                        std::to_string(max_content_length) + " bytes");
    }
    posted_data = cp932_to_utf8(read_body(content_length_value));
    if (contains_ignoring_case(CGI_ContentType, "www-form-urlencoded")) parse_pairs(posted_data);
  }
  parse_pairs(CGI_QueryString);
}

void parse_pairs(std::string_view text) {
  size_t equals = 0;
  for (char c : text) equals += c == '=';
  if (equals == 0) return;
  size_t first_new = tPair.size();
  tPair.resize(tPair.size() + equals);
  size_t start = 0;
  for (size_t j = first_new; j < tPair.size(); ++j) {
    size_t e = text.find('=', start);
    if (e == std::string_view::npos) return;
    tPair[j].name = decode_component(text.substr(start, e - start));
    size_t a = text.find('&', e);
    if (a == std::string_view::npos) a = text.size();
    tPair[j].value = decode_component(text.substr(e + 1, a - e - 1));
    start = a + 1;
    if (start > text.size()) start = text.size();
  }
}

std::string decode_component(std::string_view raw) {
  if (raw.empty()) return {};
  std::string text(raw);
  for (char& c : text) {
    if (c == '+') c = ' ';
  }
  return percent_decode(text);
}

std::string percent_decode(std::string_view text) {
  if (text.find('%') == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '%') {
      size_t next = text.find('%', i);
      if (next == std::string_view::npos) next = text.size();
      out.append(text.substr(i, next - i));  // UTF-8 passes through whole
      i = next;
      continue;
    }
    if (i + 1 < text.size() && text[i + 1] == '%') {
      out += '%';
      i += 2;
      continue;
    }
    unsigned v = read_hex(text, i + 1);
    if (v < 0x80) {
      out += static_cast<char>(v);
      i += 3;
    } else if (v <= 0x9F || v >= 0xE0) {
      size_t trail_at = i + 3;
      if (trail_at >= text.size()) {
        raise_error(err_type_mismatch, "Type mismatch: a Shift-JIS lead byte without its trail byte in form data");
      }
      if (text[trail_at] == '%') {
        unsigned t = read_hex(text, trail_at + 1);
        append_utf8(out, cp932_code_to_char(v * 256 + t));
        i += 6;
      } else {
        size_t after = trail_at;
        char32_t trail = next_utf8(text, after);
        unsigned t = trail < 0x80 ? trail : char_to_cp932_code(trail);
        if (t != 0 && t < 0x100) {
          append_utf8(out, cp932_code_to_char(v * 256 + t));
          i = after;
        } else {
          append_utf8(out, 0xFFFD);  // no single byte can follow: keep the character itself
          i += 3;
        }
      }
    } else {
      char32_t kana = cp932_code_to_char(v);
      char32_t mark = 0;
      std::string_view following = i + 3 <= text.size() ? text.substr(i + 3, 3) : std::string_view();
      if (following == "%DE") {
        mark = 0xFF9E;
        i += 3;
      } else if (following == "%DF") {
        mark = 0xFF9F;
        i += 3;
      }
      out += widen_katakana(kana, mark);
      i += 3;
    }
  }
  return out;
}

std::string get_form_value(std::string_view name) {
  std::string result;
  for (size_t i = 1; i < tPair.size(); ++i) {
    if (!equal_ignoring_ascii_case(tPair[i].name, name)) continue;
    if (result.empty()) {
      result = tPair[i].value;
    } else {
      result += ';';
      result += tPair[i].value;
    }
  }
  return result;
}
