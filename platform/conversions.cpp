// Number conversions with the rounding and overflow rules of the old runtime.
#include "conversions.h"

#include <cmath>

#include "runtime_error.h"
#include "text.h"

double leading_number(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && is_blank_or_line_break(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // Up to 19 significant digits are kept exactly; the scale is applied once at the end.
  uint64_t mantissa = 0;
  int significant = 0, scale = 0;
  size_t digits = 0;
  auto take_digit = [&](char c, bool after_point) {
    ++digits;
    if (significant < 19) {
      if (mantissa != 0 || c != '0') ++significant;
      mantissa = mantissa * 10 + static_cast<uint64_t>(c - '0');
      if (after_point) --scale;
    } else if (!after_point) {
      ++scale;
    }
  };
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') take_digit(text[i++], false);
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') take_digit(text[i++], true);
  }
  if (digits == 0) return 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    size_t j = i + 1;
    bool negative_exponent = false;
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) negative_exponent = text[j++] == '-';
    int exponent = 0;
    bool any = false;
    while (j < text.size() && text[j] >= '0' && text[j] <= '9') {
      if (exponent < 10000) exponent = exponent * 10 + (text[j] - '0');
      ++j;
      any = true;
    }
    if (any) scale += negative_exponent ? -exponent : exponent;
  }
  double value = static_cast<double>(mantissa);
  if (scale > 0) {
    value *= std::pow(10.0, scale);
  } else if (scale < 0) {
    value /= std::pow(10.0, -scale);
  }
  if (!std::isfinite(value)) return 0;
  return negative ? -value : value;
}

namespace {

double round_half_even(double value, double low, double high) {
  if (!std::isfinite(value)) raise_error(err_overflow, "Overflow");
  double rounded = std::nearbyint(value);  // the default rounding mode rounds halves to even
  if (rounded < low || rounded > high) raise_error(err_overflow, "Overflow");
  return rounded;
}

}  // namespace

int16_t round_to_int16(double value) {
  return static_cast<int16_t>(round_half_even(value, -32768.0, 32767.0));
}

int32_t round_to_int32(double value) {
  return static_cast<int32_t>(round_half_even(value, -2147483648.0, 2147483647.0));
}

std::string number_text(long long value) {
  return value < 0 ? std::to_string(value) : " " + std::to_string(value);
}

std::string zero_padded(long long value, int digits) {
  std::string text = std::to_string(value < 0 ? -value : value);
  if (static_cast<int>(text.size()) < digits) text.insert(0, digits - text.size(), '0');
  return value < 0 ? "-" + text : text;
}

int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}
