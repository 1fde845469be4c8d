// The built-in glyphs as GIF files, the glyph file writer, and which glyphs each program carries.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "cgi_process.h"
#include "glyph_texts.h"
#include "image_test_support.h"

namespace {

namespace fs = std::filesystem;
using image_tests::glyph_bytes;
using testing_cgi::read_file;
using testing_cgi::write_file;

struct glyph_case {
  const char* name;
  std::string_view hex;
  std::size_t size;
  int width, height;
};

const std::vector<glyph_case> all_glyphs = {
    {"digit 0", glyph_digit_0, 103, 16, 21}, {"digit 1", glyph_digit_1, 102, 16, 21},
    {"digit 2", glyph_digit_2, 109, 16, 21}, {"digit 3", glyph_digit_3, 107, 16, 21},
    {"digit 4", glyph_digit_4, 103, 16, 21}, {"digit 5", glyph_digit_5, 107, 16, 21},
    {"digit 6", glyph_digit_6, 105, 16, 21}, {"digit 7", glyph_digit_7, 105, 16, 21},
    {"digit 8", glyph_digit_8, 100, 16, 21}, {"digit 9", glyph_digit_9, 103, 16, 21},
    {"colon", glyph_colon, 60, 9, 21},       {"AM", glyph_am, 90, 16, 21},
    {"PM", glyph_pm, 91, 16, 21},            {"blank", glyph_blank, 42, 1, 1},
};

int little_endian16(const std::string& bytes, std::size_t at) {
  return static_cast<unsigned char>(bytes[at]) | static_cast<unsigned char>(bytes[at + 1]) << 8;
}

TEST(GlyphTexts, AreWholeSingleImageGifsOfTheirSize) {
  for (const glyph_case& glyph : all_glyphs) {
    SCOPED_TRACE(glyph.name);
    std::string gif = glyph_bytes(glyph.hex);
    ASSERT_EQ(gif.size(), glyph.size);
    bool blank = glyph.width == 1;
    EXPECT_EQ(gif.substr(0, 6), blank ? "GIF89a" : "GIF87a");
    EXPECT_EQ(little_endian16(gif, 6), glyph.width);
    EXPECT_EQ(little_endian16(gif, 8), glyph.height);
    EXPECT_EQ(static_cast<unsigned char>(gif[10]), blank ? 0x80 : 0x91);
    std::size_t at = 13 + (blank ? 6 : 12);  // past the screen descriptor and colour table
    if (blank) {
      EXPECT_EQ(gif.substr(at, 8), std::string("\x21\xF9\x04\x01\x00\x00\x00\x00", 8));
      at += 8;
    }
    ASSERT_EQ(gif[at], ',');  // the image descriptor, covering the whole screen
    EXPECT_EQ(little_endian16(gif, at + 1), 0);
    EXPECT_EQ(little_endian16(gif, at + 3), 0);
    EXPECT_EQ(little_endian16(gif, at + 5), glyph.width);
    EXPECT_EQ(little_endian16(gif, at + 7), glyph.height);
    EXPECT_EQ(gif[at + 9], 0);
    at += 10;
    EXPECT_EQ(gif[at], 2);  // LZW minimum code size
    std::size_t block = static_cast<unsigned char>(gif[at + 1]);
    EXPECT_EQ(at + 2 + block + 2, gif.size()) << "one data sub-block, terminator, trailer";
    EXPECT_EQ(gif.substr(gif.size() - 2), std::string("\x00\x3B", 2));
  }
}

// Runs the glyph file writer on `dir`; its exit status.
int run_glyph_writer(const fs::path& dir) {
  testing_cgi::request req;
  req.arguments = {dir.string()};
  return testing_cgi::run(GLYPH_WRITER, req).exit_status;
}

TEST(GlyphFileWriter, WritesTheCounterAndClockGlyphFiles) {
  testing_cgi::installation inst;
  ASSERT_EQ(run_glyph_writer(inst.dir()), 0);
  std::vector<std::string_view> digits = {glyph_digit_0, glyph_digit_1, glyph_digit_2, glyph_digit_3,
                                          glyph_digit_4, glyph_digit_5, glyph_digit_6, glyph_digit_7,
                                          glyph_digit_8, glyph_digit_9};
  for (std::size_t i = 0; i < 10; ++i) {
    EXPECT_EQ(read_file(inst.dir() / "digit" / (std::to_string(i) + ".gif")), glyph_bytes(digits[i])) << i;
    EXPECT_EQ(read_file(inst.dir() / "time" / (std::to_string(i) + ".gif")), glyph_bytes(digits[i])) << i;
  }
  EXPECT_EQ(read_file(inst.dir() / "digit" / "10.gif"), glyph_bytes(glyph_blank));
  EXPECT_EQ(read_file(inst.dir() / "time" / "10.gif"), glyph_bytes(glyph_colon));
  EXPECT_EQ(read_file(inst.dir() / "time" / "11.gif"), glyph_bytes(glyph_am));
  EXPECT_EQ(read_file(inst.dir() / "time" / "12.gif"), glyph_bytes(glyph_pm));
  EXPECT_EQ(read_file(inst.dir() / "time" / "13.gif"), glyph_bytes(glyph_blank));
  EXPECT_FALSE(fs::exists(inst.dir() / "digit" / "11.gif"));
  EXPECT_FALSE(fs::exists(inst.dir() / "time" / "14.gif"));
}

TEST(GlyphFileWriter, KeepsTheSitesOwnGlyphFiles) {
  testing_cgi::installation inst;
  fs::create_directories(inst.dir() / "digit");
  write_file(inst.dir() / "digit" / "3.gif", "our own three");
  ASSERT_EQ(run_glyph_writer(inst.dir()), 0);
  EXPECT_EQ(read_file(inst.dir() / "digit" / "3.gif"), "our own three");
  EXPECT_EQ(read_file(inst.dir() / "digit" / "4.gif"), glyph_bytes(glyph_digit_4));
  ASSERT_EQ(run_glyph_writer(inst.dir()), 0);
  EXPECT_EQ(read_file(inst.dir() / "digit" / "3.gif"), "our own three");
}

// Each program carries the glyph texts it can show and no others.
TEST(ProgramGlyphs, EachProgramCarriesOnlyItsOwnGlyphs) {
  std::vector<std::string_view> digits = {glyph_digit_0, glyph_digit_1, glyph_digit_2, glyph_digit_3,
                                          glyph_digit_4, glyph_digit_5, glyph_digit_6, glyph_digit_7,
                                          glyph_digit_8, glyph_digit_9};
  std::vector<std::string_view> counter_set = digits;
  counter_set.push_back(glyph_blank);
  std::vector<std::string_view> clock_set = counter_set;
  clock_set.insert(clock_set.end(), {glyph_colon, glyph_am, glyph_pm});
  struct carried {
    const char* program;
    std::vector<std::string_view> glyphs;
  };
  std::vector<carried> cases = {
      {"numbrel", counter_set}, {"horvik", clock_set}, {"counter", {}}, {"timer", {}},
  };
  for (const carried& c : cases) {
    SCOPED_TRACE(c.program);
    std::string binary = read_file(testing_cgi::built_program(c.program));
    for (std::string_view glyph : clock_set) {
      bool expected = std::find(c.glyphs.begin(), c.glyphs.end(), glyph) != c.glyphs.end();
      EXPECT_EQ(binary.find(glyph) != std::string::npos, expected) << glyph.substr(0, 64);
    }
  }
}

}  // namespace
