// The image response: built-in glyphs decoded from hexadecimal text, glyph files, and the clock's glyph choice.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

// One decoded glyph (indices 0 to 10000); every built-in glyph is far below this size.
inline constexpr int image_buffer_last_index = 10000;
using image_buffer = std::array<char, image_buffer_last_index + 1>;

// Decodes hexadecimal glyph text into `buffer` and returns the byte count (length / 2, an odd last
// digit dropped). A byte beyond the buffer is a Subscript error, a digit that is not hexadecimal a
// Type mismatch.
int hex_to_bytes(std::string_view glyph_text, image_buffer& buffer);

// "Status: 200 OK", "Content-type: image/gif" and the empty line that ends the header.
void send_image_header();

// The first `count` bytes of `bytes`, unchanged, in one write to standard output.
void send_raw_bytes(const char* bytes, std::size_t count);

// The whole file at `name` below the program directory ("digit/3.gif") as the image body.
void send_image_file(const std::string& name);

// The whole image response for entry `index` of a program's built-in glyph table.
void send_table_glyph(std::span<const std::string_view> glyph_table, int index);

// True when the position text lies between "1" and "6" compared as text ("10" and "5x" do too).
bool is_position_text(const std::string& position);

// The numeric value of the position text, rounded; 0 when it cannot name a character.
int position_number(const std::string& position);

// The clock's glyph indices after the digits 0 to 9.
inline constexpr int clock_colon_index = 10;
inline constexpr int clock_am_index = 11;
inline constexpr int clock_pm_index = 12;
inline constexpr int clock_blank_index = 13;

// The glyph for `position` of the current local time "hh:mm午前": a digit, the colon, AM or PM, or
// the blank. The clock is not read when the position text is not one.
int choose_clock_glyph(const std::string& position);
