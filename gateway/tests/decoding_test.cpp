// Form decoding and the text conversions of the response writer, called directly.
#include <gtest/gtest.h>
#include <iconv.h>

#include "osmiva.h"
#include "text.h"

void app_main() {}

namespace {

std::vector<form_pair> parsed(std::string_view text) {
  tPair.assign(1, form_pair{});
  parse_pairs(text);
  return tPair;
}

struct decode_case {
  const char* raw;
  const char* decoded;
};

TEST(Decoding, ComponentsDecodeAgainstTheCodePage) {
  const decode_case cases[] = {
      {"a+b%2Bc", "a b+c"},
      {"%82%A0", "あ"},
      {"%83A", "ア"},                 // bare trail byte
      {"%82A", "\xEF\xBF\xBD"},       // 0x8241 is unassigned in code page 932
      {"%83e%83X%83g", "テスト"},
      {"%95%5C", "表"},               // trail byte 0x5C sent encoded
      {"%B6%DE", "ガ"},
      {"%B6", "カ"},
      {"%CA%DF", "パ"},
      {"%B3%DE", "ヴ"},
      {"%B1%DE", "ア゛"},             // no voiced form: the mark stands alone
      {"%DC%DE", "ワ゛"},             // ヷ and ヺ exist, but not in code page 932
      {"%A6%DE", "ヲ゛"},
      {"%B6%de", "カ゛"},             // lower-case escape of the mark is not merged
      {"%DE", "゛"},
      {"%B6%DE%83e%83X%83g%40%95%5C%83%5C%94%5C", "ガテスト@表ソ能"},
      {"%81%60", "～"},
      {"%87%40", "①"},
      {"%5C", "\\"},
      {"%%", "%"},
      {"100%%+sure", "100% sure"},
      {"%41%62", "Ab"},
      {"%4", "\x04"},                 // a single digit at the very end still reads as a number
      {"plain", "plain"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_component(c.raw), c.decoded) << c.raw;
  }
}

// Whatever a visitor types in half-width kana, with or without a mark, can be stored and shown again.
TEST(Decoding, EveryHalfWidthKanaWithAMarkSurvivesTheCodePage) {
  const char hex[] = "0123456789ABCDEF";
  for (int kana = 0xA1; kana <= 0xDF; ++kana) {
    for (const char* mark : {"", "%DE", "%DF"}) {
      std::string raw = std::string("%") + hex[kana >> 4] + hex[kana & 15] + mark;
      std::string decoded = decode_component(raw);
      EXPECT_EQ(cp932_to_utf8(utf8_to_cp932(decoded)), decoded) << raw;
      EXPECT_EQ(utf8_to_cp932(decoded).find('?'), std::string::npos) << raw;
    }
  }
}

TEST(Decoding, MalformedEscapesAreRunTimeErrors) {
  for (const char* raw : {"%", "a%", "%G1", "%4G", "%82", "%82%", "%82%Z1", "x%zz"}) {
    try {
      decode_component(raw);
      ADD_FAILURE() << "accepted " << raw;
    } catch (const run_time_error& e) {
      EXPECT_EQ(e.number, err_type_mismatch) << raw;
    }
  }
}

TEST(Decoding, PairsSplitBeforeDecoding) {
  auto pairs = parsed("a=1=2&b=3");
  ASSERT_EQ(pairs.size(), 4u);  // entry 0, two pairs, one trailing empty entry
  EXPECT_EQ(pairs[1].name, "a");
  EXPECT_EQ(pairs[1].value, "1=2");
  EXPECT_EQ(pairs[2].name, "b");
  EXPECT_EQ(pairs[2].value, "3");
  EXPECT_EQ(pairs[3].name, "");

  pairs = parsed("a=1&b");
  ASSERT_EQ(pairs.size(), 2u);
  EXPECT_EQ(pairs[1].value, "1");

  pairs = parsed("x&a=1&k%3D=%26v");
  ASSERT_EQ(pairs.size(), 3u);
  EXPECT_EQ(pairs[1].name, "x&a");
  EXPECT_EQ(pairs[2].name, "k=");
  EXPECT_EQ(pairs[2].value, "&v");

  EXPECT_EQ(parsed("no pairs here").size(), 1u);
  EXPECT_EQ(parsed("").size(), 1u);
}

TEST(Decoding, FormValuesIgnoreCaseAndJoinRepeats) {
  parsed("name=x&NAME=&Name=y&other=1");
  EXPECT_EQ(get_form_value("name"), "x;;y");
  parsed("name=&name=x&name=y");
  EXPECT_EQ(get_form_value("NaMe"), "x;y");
  EXPECT_EQ(get_form_value("missing"), "");
}

TEST(Decoding, NoSixteenBitLimits) {
  std::string value;
  for (int i = 0; i < 40000; ++i) value += "%82%A0";
  EXPECT_EQ(decode_component(value).size(), 40000u * 3);

  std::string many;
  for (int i = 0; i < 40000; ++i) many += "k" + std::to_string(i) + "=" + std::to_string(i) + "&";
  parsed(many);
  EXPECT_EQ(tPair.size(), 40001u);
  EXPECT_EQ(get_form_value("k39999"), "39999");
}

TEST(ResponseText, Conversions) {
  EXPECT_EQ(newlines_to_br("a\r\nb\nc"), "a\r<BR>b<BR>c");
  EXPECT_EQ(newlines_to_br(""), "");
  EXPECT_EQ(escape_angle_brackets("<BR> & \"x\""), "&lt;BR&gt; & \"x\"");
  EXPECT_EQ(escape_html("<a href=\"x\">&amp;</a>"), "&lt;a href=&quot;x&quot;&gt;&amp;amp;&lt;/a&gt;");
}

TEST(CodePage, BothWays) {
  EXPECT_EQ(utf8_to_cp932("漢ab"), "\x8A\xBF" "ab");
  EXPECT_EQ(utf8_to_cp932("ｶ\\~①～"), "\xB6\\~\x87\x40\x81\x60");
  EXPECT_EQ(utf8_to_cp932("😀"), "?");
  EXPECT_EQ(cp932_to_utf8("\x82\xA0\xB6\\~"), "あｶ\\~");
  EXPECT_EQ(cp932_to_utf8("\x82"), "\xEF\xBF\xBD");
  EXPECT_EQ(cp932_to_utf8("\x80" "a"), "\xEF\xBF\xBD" "a");
  // Malformed UTF-8 inside becomes "?" outside, byte by byte, never another character.
  EXPECT_EQ(utf8_to_cp932("\xF8\x80\x80" "a"), "???a");
  EXPECT_EQ(utf8_to_cp932("\xC0\xAF" "\xE3\x81"), "????");
}

// The encoder's tables against the C library's own converter, for every character of the plane.
TEST(CodePage, EveryCharacterEncodesAsTheCLibraryDoes) {
  iconv_t encoder = iconv_open("CP932", "UTF-32LE");
  ASSERT_NE(encoder, reinterpret_cast<iconv_t>(-1));
  int differences = 0;
  for (char32_t ch = 1; ch < 0x10000; ++ch) {
    if (ch >= 0xD800 && ch <= 0xDFFF) continue;
    char in_buf[4] = {static_cast<char>(ch & 0xFF), static_cast<char>((ch >> 8) & 0xFF), 0, 0};
    unsigned char out_buf[8];
    char* in = in_buf;
    char* out = reinterpret_cast<char*>(out_buf);
    size_t in_left = sizeof in_buf, out_left = sizeof out_buf;
    iconv(encoder, nullptr, nullptr, nullptr, nullptr);
    unsigned expected = 0;
    if (iconv(encoder, &in, &in_left, &out, &out_left) != static_cast<size_t>(-1)) {
      size_t n = sizeof out_buf - out_left;
      expected = n == 1 ? out_buf[0] : n == 2 ? out_buf[0] * 256u + out_buf[1] : 0;
    }
    if (ch < 0x80) expected = ch;
    if (char_to_cp932_code(ch) != expected && ++differences <= 5) {
      ADD_FAILURE() << std::hex << "U+" << static_cast<unsigned>(ch) << ": " << char_to_cp932_code(ch)
                    << " against " << expected;
    }
  }
  iconv_close(encoder);
  EXPECT_EQ(differences, 0);
  EXPECT_EQ(char_to_cp932_code(0x10000), 0u);
}

}  // namespace
