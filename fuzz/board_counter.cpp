// Fuzzes the file board's "chatdata/chat.dat" reader over arbitrary file bytes, and the slot order it yields.
#include <sys/stat.h>

#include <algorithm>

#include "file_board.h"
#include "files.h"
#include "fuzz_support.h"
#include "osmiva.h"

void app_main() {}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  mkdir(program_path("chatdata").c_str(), 0755);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  replace_file_atomically(program_path("chatdata/chat.dat"), "chatdata/chat.dat", bytes);
  int16_t counter = -1;
  try {
    counter = read_board_counter();
  } catch (const run_time_error& error) {
    if (error.number != err_type_mismatch && error.number != err_input_past_end && error.number != err_subscript &&
        error.number != err_overflow) {
      property_failed("an unexpected error reading the counter");
    }
    return 0;
  }
  // Whatever the file holds, a counter that reads names a slot of the ring (or none, 0).
  if (counter < 0 || counter > slot_count) property_failed("a counter outside 0 to 20");
  std::array<int16_t, slot_count> order = slot_order(counter);
  std::sort(order.begin(), order.end());
  for (int16_t k = 0; k < slot_count; ++k) {
    if (order[k] != k + 1) property_failed("slot_order is not the ring 1 to 20");
  }
  return 0;
}
