// calendar: the diary calendar whose notes are files caldata/yyyymmdd.dat next to the program.
#include <optional>

#include "calendar_pages.h"
#include "files.h"
#include "osmiva.h"
#include "text.h"

namespace {

// A day without a note file has an empty note; reading leaves no file behind.
std::string read_note_file(const std::string& day_key) {
  std::string name = "caldata/" + day_key;
  std::optional<std::string> bytes = read_file_if_present(program_path(name), name);
  return bytes ? cp932_to_utf8(*bytes) : std::string();
}

// The month's notes through one open of the folder; without it, each note's own read names the fault.
std::vector<std::string> read_note_files(const std::vector<std::string>& day_keys) {
  std::vector<std::string> notes;
  notes.reserve(day_keys.size());
  std::string folder_path = program_path("caldata");
  file_descriptor folder(open_site_folder(folder_path));
  for (const std::string& key : day_keys) {
    if (folder.fd < 0) {
      notes.push_back(read_note_file(key));
      continue;
    }
    std::optional<std::string> bytes = read_file_in_folder_if_present(folder.fd, folder_path, key, "caldata/" + key);
    notes.push_back(bytes ? cp932_to_utf8(*bytes) : std::string());
  }
  return notes;
}

// The note exactly as posted, in code page 932, nothing added; replaced whole so readers never see
// part, and flushed to disk before the answer. Saves take turns under a lock on the folder itself,
// which also makes its one temporary name theirs: what a killed save left there, the next overwrites.
std::vector<std::string> write_note_file(const std::string& day_key, const std::string& note,
                                         const std::vector<std::string>& month_keys) {
  std::string name = "caldata/" + day_key;
  std::string path = program_path(name);
  {
    file_lock lock(program_path("caldata"), name, lock_target::directory);
    replace_file_atomically(path, name, utf8_to_cp932(note), program_path("caldata/.note.tmp"));
  }
  return read_note_files(month_keys);
}

const calendar_storage note_files = {
    "Quorel CALENDAR Ver 0.9 By ",
    read_note_file,
    read_note_files,
    write_note_file,
};

}  // namespace

void app_main() {
  calendar_main(note_files);
}
