// Fuzzes the calendar's keys: day keys, month keys of four and six digits, and the months they carry to.
#include "calendar_pages.h"
#include "fuzz_support.h"
#include "osmiva.h"

void app_main() {}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  calendar_month month{0, 0};
  if (parse_month_key(text, month)) {
    if (month.month < 1 || month.month > 12 || month.year < 1 || month.year > 9999) {
      property_failed("parse_month_key accepted a month outside 0001-01 to 9999-12");
    }
    // A month's link key names that month again.
    std::string key = month_key(month);
    calendar_month again{0, 0};
    if (!parse_month_key(key, again) || again.year != month.year || again.month != month.month) {
      property_failed("month_key does not read back as its month");
    }
    if (key.size() != 4 && key.size() != 6) property_failed("a month key of another length");
  }

  if (is_day_key(text)) {
    if (text.size() != 12 || text.substr(8) != ".dat") property_failed("is_day_key accepted another form");
    // Nothing but digits before ".dat": a day key can only ever name a file in its own directory.
    if (text.substr(0, 8).find_first_not_of("0123456789") != std::string_view::npos) {
      property_failed("is_day_key accepted a key that is not all digits");
    }
    calendar_month shown = month_of_day_key(text);
    if (shown.month < 1 || shown.month > 12 || shown.year < 1 || shown.year > 9999) {
      property_failed("month_of_day_key gave a month outside 0001-01 to 9999-12");
    }
  }

  // Carrying over a window of months from the first bytes as numbers.
  if (size >= 4) {
    int year = (data[0] << 8 | data[1]) % 10000;
    int months = static_cast<int8_t>(data[2]) * 4 + data[3] % 4;
    calendar_month carried = carried_month(year, months);
    if (carried.month < 1 || carried.month > 12) property_failed("carried_month gave a month outside 1 to 12");
  }
  return 0;
}
