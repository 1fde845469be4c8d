// The number conversions the pages rely on: the leading-number read, banker's rounding, number texts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The number a text begins with (blanks skipped, optional sign, digits, fraction, exponent); 0 if none.
double leading_number(std::string_view text);

// Rounds to the nearest whole number, halves to even; Overflow (6) outside the target type.
int16_t round_to_int16(double value);
int32_t round_to_int32(double value);

// Decimal text with a blank before a number that is not negative (" 12", "-3").
std::string number_text(long long value);

// The value of a hexadecimal digit (either letter case), or -1 for any other character.
int hex_digit_value(char c);

// Decimal digits, zero-padded to at least `digits` ("0007"; a longer number is shown in full).
std::string zero_padded(long long value, int digits);
