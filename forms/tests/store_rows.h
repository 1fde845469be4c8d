// Test helpers for the database programs: plain SQL on a fixture file, and the clock texts of a request.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <ctime>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace store_rows {

using rows = std::vector<std::vector<std::string>>;

// Runs SQL on the file behind the programs' back; the rows of the statements as texts ("NULL" for Null).
inline rows sql(const std::filesystem::path& file, const std::string& text) {
  rows result;
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK) << file;
  sqlite3_busy_timeout(db, 10000);
  char* message = nullptr;
  auto collect = [](void* out, int columns, char** values, char**) {
    std::vector<std::string> row;
    for (int i = 0; i < columns; ++i) row.emplace_back(values[i] ? values[i] : "NULL");
    static_cast<rows*>(out)->push_back(row);
    return 0;
  };
  int rc = sqlite3_exec(db, text.c_str(), collect, &result, &message);
  std::string why = message ? message : "";
  sqlite3_free(message);
  sqlite3_close(db);
  EXPECT_EQ(rc, SQLITE_OK) << why << "\n" << text;
  return result;
}

// A new SQLite file holding only `schema` (for fixtures that lack a table, an index or a field).
inline void make_file(const std::filesystem::path& file, const std::string& schema) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, schema.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << schema;
  sqlite3_close(db);
}

// The texts of the UTC seconds from `before` to `after` in the form of `format` (strftime).
inline std::set<std::string> utc_texts(std::time_t before, std::time_t after, const char* format) {
  std::set<std::string> texts;
  for (std::time_t t = before; t <= after; ++t) {
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[40];
    std::strftime(text, sizeof text, format, &tm);
    texts.insert(text);
  }
  return texts;
}

// The seconds a request may have read from the clock: run `request` between two readings.
template <typename Request>
std::set<std::string> clock_texts_around(Request request, const char* format) {
  std::time_t before = std::time(nullptr);
  request();
  std::time_t after = std::time(nullptr);
  return utc_texts(before, after, format);
}

inline constexpr const char* stored_time_format = "%Y-%m-%d %H:%M:%S";
inline constexpr const char* general_time_format = "%Y/%m/%d %H:%M:%S";

}  // namespace store_rows
