// Fuzzes the access counter's count file: the reader over arbitrary file bytes, and a counting request.
#include <sys/stat.h>

#include "count_file.h"
#include "files.h"
#include "fuzz_support.h"
#include "glyphs.h"
#include "osmiva.h"

void app_main() {}

namespace {

void set_query(const std::string& c, const std::string& p) {
  tPair.assign(1, form_pair{});
  tPair.push_back({"c", c});
  tPair.push_back({"p", p});
}

}  // namespace

// Input: one byte choosing the position, then the count file's bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view file_text(reinterpret_cast<const char*>(data + 1), size - 1);

  long long count = -1;
  bool overflow = false;
  try {
    count = count_in_file_text(file_text);
  } catch (const run_time_error& error) {
    if (error.number != err_overflow) property_failed("count_in_file_text raised another error than Overflow");
    overflow = true;
  }
  if (!overflow && (count < -1000000000000000LL || count > 1000000000000000LL)) {
    property_failed("a count beyond the counter's range");
  }

  // The request itself, over that count file next to the harness.
  static const char* positions[] = {"1", "2", "3", "4", "5", "6", "0", "7", "10", "5x", "", "-1"};
  std::string position = positions[data[0] % (sizeof positions / sizeof positions[0])];
  replace_file_atomically(program_path("fuzzcount.txt"), "fuzzcount.txt", file_text);
  set_query("fuzzcount", position);
  counter_glyph glyph = choose_counter_glyph();
  if (glyph.index < 0 || glyph.index > counter_blank_index) property_failed("a glyph index outside the digits");
  if (position == "1" && !overflow && count < 1000000000000000LL) {
    // A counted visit leaves a file that reads back as the next count (at the top of the range the
    // visit overflows, and the counter leaves the file as it was).
    long long stored = count_in_file_text(read_file_bytes(program_path("fuzzcount.txt"), "fuzzcount.txt"));
    if (stored != count + 1) property_failed("a counted visit did not store count + 1");
  }
  return 0;
}
