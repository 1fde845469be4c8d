// The access counters' count files: counter names, reading and advancing a count, the digit to show.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// The blank glyph's index after the digits 0 to 9.
inline constexpr int counter_blank_index = 10;

// 1 to 64 characters of A-Z, a-z, 0-9, "_" and "-", and not the name of the site's hit log or
// feedback file (log, kansou, in any letter case): a name that can only ever name its own NAME.txt.
bool is_counter_name(std::string_view name);

// The count a count file holds: its first value, rounded to a whole number; 0 when that value is not
// a number. An Overflow error when the number is too large to count on.
long long count_in_file_text(std::string_view file_text);

struct counter_glyph {
  int index;            // 0 to 9 for a digit, counter_blank_index for the blank
  bool position_valid;  // "p" is between "1" and "6": failures from here on are ignored
};

// Reads "c" and "p" and picks the glyph of that position of the count; "p" = "1" first adds one
// to the count. Counting locks the count file exclusively, reading locks it shared.
counter_glyph choose_counter_glyph();
