// The diary calendar shared by `calendar` (note files) and `tovask` (database): dispatch, keys, pages, save.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// All that differs between the two calendars: where the notes live and the credit of the footers.
struct calendar_storage {
  // "Quorel CALENDAR Ver 0.9 By ": the footer credit, ending in one blank.
  const char* credit;
  // The note of one day (the editor), empty when there is none.
  std::string (*read_day_note)(const std::string& day_key);
  // The notes of a month's days in the order of the keys: a database opens once and seeks each key.
  std::vector<std::string> (*read_month_notes)(const std::vector<std::string>& day_keys);
  // Replaces the note of one day (an empty note is stored as empty), then reads the notes of the
  // month page that answers the save, in the order of the keys: a database opens once for both.
  std::vector<std::string> (*store_day_note)(const std::string& day_key, const std::string& note,
                                             const std::vector<std::string>& month_keys);
};

// A month of the proleptic Gregorian calendar, month 1 to 12, year 1 to 9999 when shown.
struct calendar_month {
  int year;
  int month;
};

// The app_main of both calendars: "date" opens the editor, else "hidden" saves, else "month" or today.
void calendar_main(const calendar_storage& storage);

// yyyymmdd.dat: eight digits and ".dat" in lower case (the digits need not make a real date).
bool is_day_key(std::string_view text);

// yymm (the year 19yy) or yyyymm (years 0001 to 9999); months outside 1 to 12 carry into the
// neighbouring years. False when the text is neither form or the month lies outside 0001 to 9999.
bool parse_month_key(std::string_view text, calendar_month& month);

// The key that links to a month: yymm for 1900 to 1999, yyyymm for every other year.
std::string month_key(calendar_month month);

// The month that lies `month` - 1 months after January of `year` (month 0 is December before).
calendar_month carried_month(int year, int month);

// The month a save of this day key answers with: its own year and month, carried; today's month
// when that lies outside 0001 to 9999.
calendar_month month_of_day_key(std::string_view day_key);

// Today's month on the local clock.
calendar_month current_month();

// The month page: one row a day with its weekday and note, links to the months before and after.
void send_month_page(const calendar_storage& storage, calendar_month month);

// The editor of one day: a heading with the date and a form holding the day's note.
void send_day_editor(const calendar_storage& storage, const std::string& day_key);

// Stores the posted "S1" as the day's note and answers with the month page of the key's month.
void save_day_note(const calendar_storage& storage, const std::string& day_key);
