// Number conversions with the rounding and overflow rules of the old runtime.
#include "conversions.h"

#include <cmath>
#include <cstdlib>

#include "runtime_error.h"

double leading_number(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
  std::string number;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) number += text[i++];
  size_t digits = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') number += text[i++], ++digits;
  if (i < text.size() && text[i] == '.') {
    number += text[i++];
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') number += text[i++], ++digits;
  }
  if (digits == 0) return 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    size_t j = i + 1;
    std::string exponent = "e";
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) exponent += text[j++];
    size_t exponent_digits = 0;
    while (j < text.size() && text[j] >= '0' && text[j] <= '9') exponent += text[j++], ++exponent_digits;
    if (exponent_digits > 0) number += exponent;
  }
  double value = std::strtod(number.c_str(), nullptr);
  return std::isfinite(value) ? value : 0;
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
