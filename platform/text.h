// Text inside is UTF-8; outside it is code page 932. Conversions both ways and the katakana widening.
#pragma once

#include <string>
#include <string_view>

// An ASCII capital letter as its small letter; every other character as it is.
constexpr char32_t ascii_lower(char32_t c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; }

// A blank between values: a space or a tab.
constexpr bool is_blank(char c) { return c == ' ' || c == '\t'; }

// A blank or a line break, as may come before a number in a data file.
constexpr bool is_blank_or_line_break(char c) { return is_blank(c) || c == '\r' || c == '\n'; }

// A form field left empty: nothing, or spaces only (a tab or a full-width space is text, as the
// forms' users have always been told).
constexpr bool is_empty_or_spaces(std::string_view text) {
  return text.find_first_not_of(' ') == std::string_view::npos;
}

// Names the site compares without regard to ASCII letter case (form fields, tables, fields, counters).
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);

// Appends `text` to `out`: runs of bytes that `plain` keeps go as they are; at every other byte,
// `replace(pos)` appends what stands for the text there and returns the position after it. The
// conversions' and the pages' hot paths, which leave most bytes as they are.
template <typename Plain, typename Replace>
void append_runs(std::string& out, std::string_view text, Plain plain, Replace replace) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t run = pos;
    while (run < text.size() && plain(text[run])) ++run;
    out.append(text.substr(pos, run - pos));
    if (run == text.size()) break;
    pos = replace(run);
  }
}

// 'name': how errors name a file, table, field or criteria text.
std::string in_quotes(const std::string& name);

// Decodes CP932 bytes; a sequence that is not CP932 becomes U+FFFD.
std::string cp932_to_utf8(std::string_view bytes);

// Encodes UTF-8 text; a character CP932 cannot represent becomes "?".
std::string utf8_to_cp932(std::string_view text);

// Appends the CP932 form of `text` to `out` (the hot path of every page line).
void append_cp932(std::string& out, std::string_view text);

// The character of a one-byte (below 0x100) or two-byte CP932 code; U+FFFD when unassigned.
char32_t cp932_code_to_char(unsigned code);

// The CP932 code of a character (one byte below 0x100, else lead*256+trail); 0 when it has none.
unsigned char_to_cp932_code(char32_t ch);

// The character of the well-formed numeric character reference at `pos` ("&#12354;", "&#x1F600;": no
// control character, surrogate or value past U+10FFFF), its length in `length`; 0 when there is none.
char32_t reference_at(std::string_view text, size_t pos, size_t& length);

// The length of the numeric character reference at `pos` ("&#128512;", "&#x1F600;") when it names a
// character that CP932 cannot hold and that is no control character, so that a page in CP932 may keep
// it as it is (browsers send such characters so in a Shift-JIS form); 0 for anything else.
size_t kept_reference_length(std::string_view text, size_t pos);


void append_utf8(std::string& out, char32_t ch);

// Decodes the character at `pos` and moves `pos` past it; malformed UTF-8 gives U+FFFD.
char32_t next_utf8(std::string_view text, size_t& pos);

// The full-width form of a half-width katakana (U+FF61..U+FF9F), merged with a following voiced
// (U+FF9E) or semi-voiced (U+FF9F) mark where a single kana exists; `mark` is 0 when there is none.
// Other characters are returned unchanged, followed by the widened mark.
std::string widen_katakana(char32_t kana, char32_t mark);
