// Code page 932 conversion over generated tables, UTF-8 helpers and half-width katakana widening.
#include "text.h"

#include <bit>
#include <cstddef>
#include <cstdint>

extern const uint16_t cp932_single_table[256];  // 0xFFFF marks a lead byte
extern const uint16_t cp932_lead_index[256];    // 1-based row of a lead byte in cp932_pair_rows
extern const uint16_t cp932_pair_rows[];        // 256 trail bytes a row; 0 = unassigned
extern const uint64_t cp932_encode_bits[1024];       // bit c % 64 of word c / 64: character c has a code
extern const uint16_t cp932_encode_word_base[1024];  // codes before word w, to index cp932_encode_codes
extern const uint16_t cp932_encode_codes[];          // the codes of those characters, in their order

namespace {

constexpr uint16_t lead_marker = 0xFFFF;

// Full-width forms of U+FF61..U+FF9F, in order.
constexpr char16_t wide_kana[] = {
    0x3002, 0x300C, 0x300D, 0x3001, 0x30FB, 0x30F2, 0x30A1, 0x30A3, 0x30A5, 0x30A7, 0x30A9, 0x30E3,
    0x30E5, 0x30E7, 0x30C3, 0x30FC, 0x30A2, 0x30A4, 0x30A6, 0x30A8, 0x30AA, 0x30AB, 0x30AD, 0x30AF,
    0x30B1, 0x30B3, 0x30B5, 0x30B7, 0x30B9, 0x30BB, 0x30BD, 0x30BF, 0x30C1, 0x30C4, 0x30C6, 0x30C8,
    0x30CA, 0x30CB, 0x30CC, 0x30CD, 0x30CE, 0x30CF, 0x30D2, 0x30D5, 0x30D8, 0x30DB, 0x30DE, 0x30DF,
    0x30E0, 0x30E1, 0x30E2, 0x30E4, 0x30E6, 0x30E8, 0x30E9, 0x30EA, 0x30EB, 0x30EC, 0x30ED, 0x30EF,
    0x30F3, 0x309B, 0x309C};

bool takes_voiced_mark(char32_t wide) {
  return (wide >= 0x30AB && wide <= 0x30C1 && (wide - 0x30AB) % 2 == 0) ||  // カ..チ
         wide == 0x30C4 || wide == 0x30C6 || wide == 0x30C8 ||                // ツ テ ト
         (wide >= 0x30CF && wide <= 0x30DB && (wide - 0x30CF) % 3 == 0);     // ハ ヒ フ ヘ ホ
}

bool takes_semi_voiced_mark(char32_t wide) {
  return wide >= 0x30CF && wide <= 0x30DB && (wide - 0x30CF) % 3 == 0;
}

char32_t widen_one(char32_t ch) {
  if (ch >= 0xFF61 && ch <= 0xFF9F) return wide_kana[ch - 0xFF61];
  return ch;
}

}  // namespace

void append_utf8(std::string& out, char32_t ch) {
  if (ch < 0x80) {
    out += static_cast<char>(ch);
    return;
  }
  // One append of the whole sequence: Japanese text is mostly three-byte characters.
  char bytes[4];
  size_t length;
  if (ch < 0x800) {
    bytes[0] = static_cast<char>(0xC0 | (ch >> 6));
    length = 2;
  } else if (ch < 0x10000) {
    bytes[0] = static_cast<char>(0xE0 | (ch >> 12));
    bytes[1] = static_cast<char>(0x80 | ((ch >> 6) & 0x3F));
    length = 3;
  } else {
    bytes[0] = static_cast<char>(0xF0 | (ch >> 18));
    bytes[1] = static_cast<char>(0x80 | ((ch >> 12) & 0x3F));
    bytes[2] = static_cast<char>(0x80 | ((ch >> 6) & 0x3F));
    length = 4;
  }
  bytes[length - 1] = static_cast<char>(0x80 | (ch & 0x3F));
  out.append(bytes, length);
}

char32_t next_utf8(std::string_view text, size_t& pos) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char first = byte(pos);
  if (first < 0x80) {
    ++pos;
    return first;
  }
  int extra = first >= 0xF5 ? -1 : first >= 0xF0 ? 3 : first >= 0xE0 ? 2 : first >= 0xC2 ? 1 : -1;
  if (extra < 0 || pos + extra >= text.size()) {
    ++pos;
    return 0xFFFD;
  }
  char32_t ch = first & (0x3F >> extra);
  for (int i = 1; i <= extra; ++i) {
    unsigned char b = byte(pos + i);
    if ((b & 0xC0) != 0x80) {
      ++pos;
      return 0xFFFD;
    }
    ch = (ch << 6) | (b & 0x3F);
  }
  pos += extra + 1;
  static constexpr char32_t smallest[] = {0, 0x80, 0x800, 0x10000};
  if (ch < smallest[extra] || ch > 0x10FFFF || (ch >= 0xD800 && ch <= 0xDFFF)) return 0xFFFD;
  return ch;
}

char32_t cp932_code_to_char(unsigned code) {
  if (code < 0x100) {
    uint16_t ch = cp932_single_table[code];
    return ch == lead_marker ? 0xFFFD : ch;
  }
  unsigned lead = code >> 8;
  if (lead > 0xFF || cp932_lead_index[lead] == 0) return 0xFFFD;
  uint16_t ch = cp932_pair_rows[(cp932_lead_index[lead] - 1) * 256 + (code & 0xFF)];
  return ch == 0 ? 0xFFFD : ch;
}

unsigned char_to_cp932_code(char32_t ch) {
  if (ch < 0x80) return ch == 0 ? 0 : ch;
  if (ch > 0xFFFF) return 0;
  uint64_t word = cp932_encode_bits[ch / 64];
  uint64_t bit = uint64_t{1} << (ch % 64);
  if ((word & bit) == 0) return 0;
  return cp932_encode_codes[cp932_encode_word_base[ch / 64] + std::popcount(word & (bit - 1))];
}

char32_t reference_at(std::string_view text, size_t pos, size_t& length) {
  length = 0;
  if (text.substr(pos, 2) != "&#") return 0;
  size_t i = pos + 2;
  bool hex = i < text.size() && (text[i] == 'x' || text[i] == 'X');
  if (hex) ++i;
  size_t digits_start = i;
  char32_t value = 0;
  for (; i < text.size() && text[i] != ';'; ++i) {
    char c = text[i];
    int digit = c >= '0' && c <= '9'                ? c - '0'
                : hex && c >= 'a' && c <= 'f'       ? c - 'a' + 10
                : hex && c >= 'A' && c <= 'F'       ? c - 'A' + 10
                                                    : -1;
    if (digit < 0) return 0;
    value = value * (hex ? 16 : 10) + static_cast<char32_t>(digit);
    if (value > 0x10FFFF) return 0;
  }
  if (i == text.size() || i == digits_start) return 0;
  bool control = value < 0x20 || (value >= 0x7F && value <= 0x9F);
  bool surrogate = value >= 0xD800 && value <= 0xDFFF;
  if (control || surrogate) return 0;
  length = i + 1 - pos;
  return value;
}

size_t kept_reference_length(std::string_view text, size_t pos) {
  size_t length = 0;
  char32_t value = reference_at(text, pos, length);
  return value != 0 && char_to_cp932_code(value) == 0 ? length : 0;
}

namespace {

bool is_ascii(char c) { return static_cast<unsigned char>(c) < 0x80; }

}  // namespace

std::string cp932_to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 2);
  append_runs(out, bytes, is_ascii, [&](size_t i) {
    unsigned b = static_cast<unsigned char>(bytes[i]);
    uint16_t single = cp932_single_table[b];
    if (single != lead_marker) {
      append_utf8(out, single);
      return i + 1;
    }
    uint16_t ch = 0;
    if (i + 1 < bytes.size()) {
      ch = cp932_pair_rows[(cp932_lead_index[b] - 1) * 256 + static_cast<unsigned char>(bytes[i + 1])];
    }
    if (ch == 0) {
      append_utf8(out, 0xFFFD);  // the next byte is read again on its own
      return i + 1;
    }
    append_utf8(out, ch);
    return i + 2;
  });
  return out;
}

void append_cp932(std::string& out, std::string_view text) {
  append_runs(out, text, is_ascii, [&](size_t pos) {
    unsigned code = char_to_cp932_code(next_utf8(text, pos));
    if (code == 0) {
      out += '?';
    } else if (code < 0x100) {
      out += static_cast<char>(code);
    } else {
      char pair[2] = {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
      out.append(pair, 2);
    }
    return pos;
  });
}

std::string utf8_to_cp932(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_cp932(out, text);
  return out;
}

std::string widen_katakana(char32_t kana, char32_t mark) {
  std::string out;
  char32_t wide = widen_one(kana);
  if (mark == 0xFF9E && wide == 0x30A6) {
    append_utf8(out, 0x30F4);  // ヴ
    return out;
  }
  if (mark == 0xFF9E && takes_voiced_mark(wide)) {
    append_utf8(out, wide + 1);
    return out;
  }
  if (mark == 0xFF9F && takes_semi_voiced_mark(wide)) {
    append_utf8(out, wide + 2);
    return out;
  }
  // ﾜﾞ and ｦﾞ too: their single kana (ヷ, ヺ) are outside code page 932, which the text is stored in.
  append_utf8(out, wide);
  if (mark != 0) append_utf8(out, widen_one(mark));
  return out;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(static_cast<unsigned char>(a[i])) != ascii_lower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

std::string in_quotes(const std::string& name) { return "'" + name + "'"; }
