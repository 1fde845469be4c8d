// Reading every user table of an old-format Jet (.mdb) file, text decoded to UTF-8.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

enum class column_kind { boolean, integer, real, numeric, datetime, text, binary };

struct old_column {
  std::string name;
  column_kind kind = column_kind::text;
  bool autonumber = false;
};

struct old_table {
  std::string name;
  std::vector<old_column> columns;
  // Null is std::nullopt; date-time values "YYYY-MM-DD HH:MM:SS", numbers as decimal text.
  std::vector<std::vector<std::optional<std::string>>> rows;
  long long stored_row_count = 0;  // what the file's header claims; can be wrong
};

struct old_database {
  std::string format;  // "Jet 3", "Jet 4", ...
  int code_page = 0;
  std::vector<old_table> tables;
};

// True when the file begins as a Jet or ACE database does (00 01 00 00 "Standard Jet DB"/"Standard ACE DB").
bool has_old_format_header(const std::string& path);

// Reads the whole file; a run-time error naming `shown_name` when it cannot be read whole: a table
// whose rows fall short of its header's count, a page or a memo that cannot be read, a field list
// that cannot be read.
// `progress`, when given, hears a line before each table is read ("reading table 'Orders', 2 of 8").
old_database read_old_database(const std::string& path, const std::string& shown_name,
                               const std::function<void(const std::string&)>& progress = {});

// A stored date-time (days since 1899-12-30, the time of day as the fraction's absolute value) as
// "YYYY-MM-DD HH:MM:SS"; nothing when it lies outside the years 100 to 9999 the old engine allows.
std::optional<std::string> date_text(double stored);

// A replication id (GUID) from its 16 stored bytes: {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}.
std::string guid_text(const unsigned char* bytes);

// Text decoded from code page 1252 as if it were ISO-8859-1 (UTF-8 in, UTF-8 out), with U+0080 to
// U+009F made what code page 1252 means by those bytes; the five it leaves undefined keep their value.
std::string windows_1252_text(const std::string& latin1);
