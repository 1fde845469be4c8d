// The file board: counter and slot files in "chatdata" next to the program, replaced atomically and durably under a lock.
#include "file_board.h"

#include <cstdio>
#include <optional>

#include <sys/stat.h>

#include "board_common.h"
#include "clock.h"
#include "conversions.h"
#include "osmiva.h"
#include "text.h"

namespace {

const std::string counter_name = "chatdata/chat.dat";

std::string slot_name(int16_t slot) {
  return "chatdata/" + zero_padded(slot, 8) + ".dat";
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// True when `text` at `i` begins a number: an optional sign, then a digit or a point and a digit.
bool number_starts_at(const std::string& text, size_t i) {
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  if (i < text.size() && is_digit(text[i])) return true;
  return i + 1 < text.size() && text[i] == '.' && is_digit(text[i + 1]);
}

// Finishes or takes back a post whose writer was killed between its two renames (or whose second
// rename failed): a staged counter whose slot is in place already is installed, so that the board
// shows the post as newest; one whose slot is still staged goes, with that slot's temporary.
// Called under the exclusive board lock, so no writer is at work on either temporary.
void finish_interrupted_post() {
  std::string counter_path = program_path(counter_name);
  std::string staged_counter = temporary_path_for(counter_path);
  std::optional<std::string> staged = read_file_if_present(staged_counter, counter_name);
  if (!staged) return;
  int slot = 0;
  char end[3] = {};
  bool names_slot = std::sscanf(staged->c_str(), " %d%2c", &slot, end) == 2 && std::string_view(end) == "\r\n" &&
                    slot >= 1 && slot <= slot_count;
  std::string staged_slot = names_slot ? temporary_path_for(program_path(slot_name(static_cast<int16_t>(slot)))) : "";
  struct stat status {};
  if (!names_slot || ::lstat(staged_slot.c_str(), &status) == 0) {
    if (names_slot) discard_stale_temporary(staged_slot);
    discard_stale_temporary(staged_counter);
    return;
  }
  staged_file finished(counter_path, counter_name, staged_counter);
  install_replacement(finished);
  flush_directory_of(counter_path, counter_name);
}

}  // namespace

int16_t read_board_counter() {
  std::string bytes = read_file_bytes(program_path(counter_name), counter_name);
  size_t i = 0;
  while (i < bytes.size() && is_blank_or_line_break(bytes[i])) ++i;
  if (i == bytes.size()) raise_error(err_input_past_end, "Input past end of file: " + counter_name);
  if (!number_starts_at(bytes, i)) raise_error(err_type_mismatch, "Type mismatch: " + counter_name);
  double value = leading_number(std::string_view(bytes).substr(i));
  // Any other number would name a slot file outside the ring.
  if (!(value >= -0.5 && value <= slot_count + 0.5)) {
    raise_error(err_subscript, "Subscript out of range: " + counter_name);
  }
  return round_to_int16(value);
}

file_lock lock_board(lock_mode mode) {
  file_lock lock(program_path("chatdata/chat.lock"), "chatdata/chat.lock", lock_target::file, mode);
  if (mode == lock_mode::exclusive) finish_interrupted_post();
  return lock;
}

int16_t store_post(const board_post& post) {
  int16_t counter = read_board_counter();
  int16_t slot = counter == slot_count ? 1 : static_cast<int16_t>(counter + 1);
  std::string heading = message_heading_line(escape_visitor_text(post.address), escape_visitor_text(post.name),
                                             general_date_time_text(current_local_time()));
  std::string bytes;
  append_cp932(bytes, heading);
  bytes += "\r\n";
  append_cp932(bytes, message_text_line(post.colour, escape_visitor_text(post.text)));
  bytes += "\r\n";
  std::string name = slot_name(slot);
  // Both files are written and flushed before either is renamed into place: a full disk leaves the
  // whole board as it was. The slot goes first, so that the counter never names an old message.
  staged_file new_slot = stage_replacement(program_path(name), name, bytes);
  staged_file new_counter = stage_replacement(program_path(counter_name), counter_name, number_text(slot) + "\r\n");
  install_replacement(new_slot);
  try {
    install_replacement(new_counter);
  } catch (const run_time_error&) {
    new_counter.installed = true;  // kept: the slot is in place, and the next writer finishes the post
    throw;
  }
  flush_directory_of(new_counter.path, counter_name);
  return slot;
}

std::array<int16_t, slot_count> slot_order(int16_t counter) {
  std::array<int16_t, slot_count> order{};
  size_t k = 0;
  for (int16_t slot = counter; slot >= 1; --slot) order[k++] = slot;
  for (int16_t slot = slot_count; slot > counter; --slot) order[k++] = slot;
  return order;
}

void clear_slots(const std::vector<int16_t>& slots) {
  std::vector<staged_file> staged;
  for (int16_t slot : slots) {
    std::string name = slot_name(slot);
    staged.push_back(stage_replacement(program_path(name), name, ""));
  }
  for (auto& file : staged) install_replacement(file);
  if (!staged.empty()) flush_directory_of(staged.front().path, staged.front().shown_name);
}

static_page ring_page(int16_t counter, std::string_view script_name) {
  static_page page = begin_static_board_page("Quorel SPROKEL Ver 0.9", script_name);
  for (int16_t slot : slot_order(counter)) add_page_bytes(page, read_slot(slot));
  add_page_line(page, "<P><HR>" + board_footer_line("Quorel SPROKEL Ver 0.9"));
  add_page_line(page, "</BODY></HTML>");
  return page;
}

std::string read_slot(int16_t slot) {
  std::string name = slot_name(slot);
  return read_file_if_present(program_path(name), name).value_or(std::string());
}
