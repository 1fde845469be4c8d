// tovask: the diary calendar whose notes are records of the table "calendar" in calendar.mdb.
#include <optional>

#include "calendar_pages.h"
#include "files.h"
#include "osmiva.h"
#include "recordstore.h"

namespace {

// The diary file and its table of days, indexed by day: opened once a request, and closed, the
// table first, when it goes out of scope.
struct calendar_file {
  database db = OpenDatabase(program_path("calendar.mdb"), "calendar.mdb");
  recordset days = open_indexed_table(db, "calendar", "primarykey");
};

// Positions on the day's record; false when the day has none.
bool seek_day(recordset& days, const std::string& day_key) {
  days.Seek("=", day_key);
  return !days.NoMatch();
}

// A day without a record and a record whose note is Null both read as an empty note.
std::string note_of_day(recordset& days, const std::string& day_key) {
  if (!seek_day(days, day_key)) return std::string();
  return days.Fields("caldata").Value.value_or(std::string());
}

std::string read_day_record(const std::string& day_key) {
  calendar_file file;
  return note_of_day(file.days, day_key);
}

// One seek a day, all from one state of the file.
std::vector<std::string> read_notes_of_days(calendar_file& file, const std::vector<std::string>& day_keys) {
  read_transaction reading(file.db);
  std::vector<std::string> notes;
  notes.reserve(day_keys.size());
  for (const std::string& key : day_keys) notes.push_back(note_of_day(file.days, key));
  return notes;
}

// One open of the database for the whole month page.
std::vector<std::string> read_month_records(const std::vector<std::string>& day_keys) {
  calendar_file file;
  return read_notes_of_days(file, day_keys);
}

// Edits the day's record or adds it (an empty note is stored as Null), then reads the month
// through the same open of the database. The seek and the write are one transaction: saves of
// the same new day at once each find the record the one before them added.
std::vector<std::string> store_day_record(const std::string& day_key, const std::string& note,
                                          const std::vector<std::string>& month_keys) {
  calendar_file file;
  recordset& days = file.days;
  {
    write_transaction save(file.db);
    if (seek_day(days, day_key)) {
      days.Edit();
    } else {
      days.AddNew();
      days.Collect("Date", day_key);
    }
    days.Collect("caldata", note.empty() ? std::nullopt : std::optional<std::string>(note));
    days.Update();
    save.Commit();
  }
  return read_notes_of_days(file, month_keys);
}

const calendar_storage day_records = {
    "Quorel TOVASK Ver 0.9 By ",
    read_day_record,
    read_month_records,
    store_day_record,
};

}  // namespace

void app_main() {
  calendar_main(day_records);
}
