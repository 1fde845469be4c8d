// Fuzzes code page 932 both ways: decoding yields valid UTF-8; a decoded text survives a round trip.
#include "fuzz_support.h"
#include "osmiva.h"
#include "text.h"

void app_main() {}

namespace {

// What a decoded text becomes after encoding and decoding again: U+FFFD cannot be encoded, so it is "?".
std::string with_replacement_as_question_mark(std::string_view text) {
  std::string out;
  size_t pos = 0;
  while (pos < text.size()) {
    char32_t ch = next_utf8(text, pos);
    if (ch == 0xFFFD) ch = '?';
    append_utf8(out, ch);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);

  // Bytes read as code page 932.
  std::string decoded = cp932_to_utf8(bytes);
  if (!is_valid_utf8(decoded)) property_failed("cp932_to_utf8 gave invalid UTF-8");
  std::string encoded = utf8_to_cp932(decoded);
  if (cp932_to_utf8(encoded) != with_replacement_as_question_mark(decoded)) {
    property_failed("a decoded text changed on its way out and back");
  }
  std::string appended = "x";
  append_cp932(appended, decoded);
  if (appended != "x" + encoded) property_failed("append_cp932 differs from utf8_to_cp932");

  // The same bytes read as UTF-8: whatever they hold, encoding must not fail, and a valid text
  // encodes to code page 932 that decodes without a single U+FFFD.
  std::string from_utf8 = utf8_to_cp932(bytes);
  if (is_valid_utf8(bytes) && cp932_to_utf8(from_utf8).find("\xEF\xBF\xBD") != std::string::npos &&
      bytes.find("\xEF\xBF\xBD") == std::string_view::npos) {
    property_failed("utf8_to_cp932 of valid UTF-8 gave bytes that are not code page 932");
  }

  // The per-character routines over the first characters.
  size_t pos = 0;
  for (int k = 0; k < 8 && pos < bytes.size(); ++k) {
    char32_t ch = next_utf8(bytes, pos);
    unsigned code = char_to_cp932_code(ch);
    // A few characters have a best-fit code of a look-alike (U+00A2 as 0x8191, U+FFE0): the code
    // chosen must still be one that decodes.
    if (code != 0 && cp932_code_to_char(code) == 0xFFFD) property_failed("char_to_cp932_code gave an unassigned code");
    char32_t mark = pos < bytes.size() ? static_cast<unsigned char>(bytes[pos]) % 3 : 0;
    std::string wide = widen_katakana(ch, mark == 1 ? 0xFF9E : mark == 2 ? 0xFF9F : 0);
    if (!is_valid_utf8(wide)) property_failed("widen_katakana gave invalid UTF-8");
  }
  if (size >= 2) (void)cp932_code_to_char(static_cast<unsigned>(data[0]) * 256 + data[1]);
  return 0;
}
