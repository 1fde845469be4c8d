// Reading old-format Jet files through libmdb (mdbtools): typed columns, Null and empty text kept apart, every page checked.
#include "old_database.h"

#include <glib.h>  // before mdbtools.h, which wraps glib in extern "C"
#include <iconv.h>
#include <mdbtools.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>

#include "clock.h"
#include "runtime_error.h"
#include "store_errors.h"
#include "text.h"
#include "timezone.h"

namespace {

// Large enough for any memo; libmdb's 16 KB default cuts long values silently.
constexpr size_t bind_size = 200000;
constexpr int row_offset_mask = 0x1fff;  // the high bits of a row's offset on its page are flags
constexpr guint32 inline_long_value = 0x80000000;
constexpr guint32 single_page_long_value = 0x40000000;
constexpr guint32 long_value_flags = 0xff000000;
constexpr long long days_1899_12_30_to_1970_01_01 = 25569;
constexpr long long first_stored_day = -657434;  // 100-01-01, the earliest date the old engine takes
constexpr long long last_stored_day = 2958465;   // 9999-12-31
constexpr guint32 table_list_page = 2;           // MSysObjects' definition, in every Jet file
constexpr unsigned char data_page_type = 0x01;
constexpr const char* damaged = " (the file is cut short or damaged)";

struct mdb_closer {
  void operator()(MdbHandle* mdb) const { mdb_close(mdb); }
};
using mdb_ptr = std::unique_ptr<MdbHandle, mdb_closer>;

struct table_closer {
  void operator()(MdbTableDef* table) const { mdb_free_tabledef(table); }
};
using table_ptr = std::unique_ptr<MdbTableDef, table_closer>;

std::string format_name(guint32 version) {
  switch (version) {
    case MDB_VER_JET3: return "Jet 3";
    case MDB_VER_JET4: return "Jet 4";
    case MDB_VER_ACCDB_2007: return "ACE 12";
    case MDB_VER_ACCDB_2010: return "ACE 14";
    case MDB_VER_ACCDB_2013: return "ACE 15";
    case MDB_VER_ACCDB_2016: return "ACE 16";
    case MDB_VER_ACCDB_2019: return "ACE 17";
  }
  return "Jet (version " + std::to_string(version) + ")";
}

column_kind kind_of(int type) {
  switch (type) {
    case MDB_BOOL: return column_kind::boolean;
    case MDB_BYTE:
    case MDB_INT:
    case MDB_LONGINT: return column_kind::integer;
    case MDB_FLOAT:
    case MDB_DOUBLE: return column_kind::real;
    case MDB_MONEY:
    case MDB_NUMERIC: return column_kind::numeric;
    case MDB_DATETIME: return column_kind::datetime;
    case MDB_OLE:
    case MDB_BINARY: return column_kind::binary;
    default: return column_kind::text;
  }
}

// The charset of a Jet 3 file's text by the code page in its header: libmdb's own table, but
// 932 is Windows' CP932 (JIS Shift_JIS lacks ～, ①, ㈱ and maps \ and ~ elsewhere).
const char* jet3_charset(int code_page) {
  switch (code_page) {
    case 874: return "WINDOWS-874";
    case 932: return "CP932";
    case 936: return "WINDOWS-936";
    case 950: return "BIG-5";
    case 951: return "BIG5-HKSCS";
    case 1250: return "WINDOWS-1250";
    case 1251: return "WINDOWS-1251";
    case 1253: return "WINDOWS-1253";
    case 1254: return "WINDOWS-1254";
    case 1255: return "WINDOWS-1255";
    case 1256: return "WINDOWS-1256";
    case 1257: return "WINDOWS-1257";
    case 1258: return "WINDOWS-1258";
  }
  return "WINDOWS-1252";  // 1252, and libmdb's choice for any other
}

// Code page 1252 text goes through iconv as ISO-8859-1, byte for byte, and windows_1252_text then
// maps 80 to 9F: iconv's WINDOWS-1252 refuses the five bytes Windows reads as U+0081, U+008D,
// U+008F, U+0090 and U+009D, and libmdb writes "?" for them.
bool decoded_as_latin1(const MdbHandle* mdb) {
  return mdb->f->jet_version == MDB_VER_JET3 && std::strcmp(jet3_charset(mdb->f->code_page), "WINDOWS-1252") == 0;
}

// libmdb takes the conversion from MDB_JET3_CHARSET and MDBICONV when set: the file's header
// decides here, and the text always comes out as UTF-8.
void set_text_conversion(MdbHandle* mdb, const std::string& shown_name) {
  const char* stored = mdb->f->jet_version == MDB_VER_JET3 ? jet3_charset(mdb->f->code_page) : "UCS-2LE";
  if (decoded_as_latin1(mdb)) stored = "ISO-8859-1";
  iconv_t in = iconv_open("UTF-8", stored);
  iconv_t out = iconv_open(stored, "UTF-8");
  if (in == reinterpret_cast<iconv_t>(-1) || out == reinterpret_cast<iconv_t>(-1)) {
    if (in != reinterpret_cast<iconv_t>(-1)) iconv_close(in);
    if (out != reinterpret_cast<iconv_t>(-1)) iconv_close(out);
    raise_error(err_store_engine, std::string("Could not convert the text of ") + shown_name + " from " + stored);
  }
  mdb_iconv_close(mdb);
  mdb->iconv_in = in;
  mdb->iconv_out = out;
}

mdb_ptr open_file(const std::string& path, const std::string& shown_name) {
  mdb_ptr mdb(mdb_open(path.c_str(), MDB_NOFLAGS));
  if (!mdb) raise_error(err_store_engine, "Could not read " + shown_name + " as an old-format database");
  set_text_conversion(mdb.get(), shown_name);
  return mdb;
}

// The pages wholly in the file: libmdb takes a page cut in the middle for a whole one.
long long whole_pages(const std::string& path, const MdbHandle* mdb) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return 0;
  return static_cast<long long>(st.st_size) / mdb->fmt->pg_size;
}

// Fetches every row of `table`, calling `on_row` for each; returns the rows fetched.
long long fetch_rows(MdbTableDef* table, long long pages, const std::string& failure, const std::function<void()>& on_row) {
  long long fetched = 0;
  mdb_rewind_table(table);
  while (mdb_fetch_row(table)) {
    if (table->cur_phys_pg >= pages) {
      raise_error(err_store_engine, failure + ": page " + std::to_string(table->cur_phys_pg) + " is not whole" + damaged);
    }
    on_row();
    ++fetched;
  }
  return fetched;
}

// libmdb ends a table quietly at the first page it cannot read: fails (`failure` says what could not
// be read) when a page of the table is left or fewer rows came than its header counts.
void check_fetched_whole(MdbTableDef* table, long long fetched, const std::string& failure) {
  if (table->usage_map) {
    guint32 next = mdb_map_find_next(table->entry->mdb, table->usage_map, static_cast<unsigned>(table->map_sz),
                                     table->cur_phys_pg);
    if (next != 0 && next != static_cast<guint32>(-1)) {
      raise_error(err_store_engine, failure + ": page " + std::to_string(next) + " cannot be read (" +
                                        std::to_string(fetched) + " rows read before it)" + damaged);
    }
  }
  if (fetched < static_cast<long long>(table->num_rows)) {
    raise_error(err_store_engine, failure + ": " + std::to_string(fetched) + " rows read, its header counts " +
                                      std::to_string(table->num_rows) + damaged);
  }
}

// A cut Jet 3 field list reads as empty or repeated names: the old file's fault, not the target's.
void check_field_names(const old_table& table, const std::string& shown_name) {
  for (size_t i = 0; i < table.columns.size(); ++i) {
    bool repeated = false;
    const std::string& name = table.columns[i].name;
    for (size_t j = 0; j < i; ++j) repeated = repeated || equal_ignoring_ascii_case(table.columns[j].name, name);
    if (name.empty() || repeated) {
      std::string what = repeated ? "the name of an earlier one, " + in_quotes(name) : "no name";
      raise_error(err_store_engine, "Could not read the fields of table " + in_quotes(table.name) + " of " + shown_name +
                                        ": field " + std::to_string(i + 1) + " has " + what + damaged);
    }
  }
}

// Every page of a memo or OLE value can be read and is a data page: libmdb gives a value it cannot follow as empty.
bool long_value_readable(MdbHandle* mdb, const MdbField& field, long long pages) {
  if (field.siz == 0) return true;
  if (field.siz < MDB_MEMO_OVERHEAD) return false;
  auto head = static_cast<guint32>(mdb_get_int32(mdb->pg_buf, field.start));
  if (head & inline_long_value) return true;
  bool single_page = head & single_page_long_value;
  if (!single_page && (head & long_value_flags)) return false;
  auto page_row = static_cast<int>(mdb_get_int32(mdb->pg_buf, field.start + 4));
  for (long long hops = 0; hops <= pages; ++hops) {
    void* page = nullptr;
    int start = 0;
    size_t size = 0;
    if (mdb_find_pg_row(mdb, page_row, &page, &start, &size) != 0) return false;
    // Long values lie in rows of data pages; libmdb would read a row of any page.
    if (static_cast<const unsigned char*>(page)[0] != data_page_type) return false;
    if (single_page) return true;
    if (size < 4) return false;
    page_row = static_cast<int>(mdb_get_int32(page, start));
    if (page_row == 0) return true;
  }
  return false;  // the pages run in a circle
}

// The row mdb_fetch_row has just read, cracked again for what its binding hides: the null mask
// and where each value lies on the page. Indexed by column.
std::vector<MdbField> current_row_fields(MdbTableDef* table) {
  MdbHandle* mdb = table->entry->mdb;
  std::vector<MdbField> by_column(table->num_cols);
  for (auto& field : by_column) field.is_null = 1;
  int start = 0;
  size_t size = 0;
  if (mdb_find_row(mdb, static_cast<int>(table->cur_row) - 1, &start, &size) != 0) return by_column;
  std::vector<MdbField> fields(table->num_cols);
  // It returns the row's own column count, which counts deleted columns too; it fills one field per
  // column of the table either way.
  if (mdb_crack_row(table, start & row_offset_mask, size, fields.data()) < 0) return by_column;
  for (unsigned i = 0; i < table->num_cols; ++i) {
    if (fields[i].colnum >= 0 && static_cast<unsigned>(fields[i].colnum) < table->num_cols) by_column[fields[i].colnum] = fields[i];
  }
  return by_column;
}

struct table_list {
  std::unique_ptr<MdbCatalogEntry> self;  // MSysObjects' own entry, which its definition points at
  table_ptr table;
  long long rows = 0;
  std::vector<MdbCatalogEntry> user_tables;
};

// The user tables that the table list (MSysObjects) names. mdb_read_catalog would also read every
// object's property value, and goes round and round on a cut one: the import needs none of them.
table_list read_table_list(MdbHandle* mdb, long long pages, const std::string& shown_name) {
  std::string failure = "Could not read the table list of " + shown_name;
  table_list list;
  list.self = std::make_unique<MdbCatalogEntry>();
  list.self->mdb = mdb;
  list.self->object_type = MDB_TABLE;
  list.self->table_pg = table_list_page;
  std::snprintf(list.self->object_name, sizeof list.self->object_name, "%s", "MSysObjects");
  list.table.reset(mdb_read_table(list.self.get()));
  if (!list.table || !mdb_read_columns(list.table.get())) raise_error(err_store_engine, failure + damaged);
  enum { id, name, type, flags };
  const char* fields[] = {"Id", "Name", "Type", "Flags"};
  std::vector<std::vector<char>> values(4, std::vector<char>(mdb->bind_size + 1));
  for (int i = id; i <= flags; ++i) {
    std::string field = fields[i];
    if (mdb_bind_column_by_name(list.table.get(), field.data(), values[i].data(), nullptr) == -1) {
      raise_error(err_store_engine, failure + ": it has no field " + in_quotes(field) + damaged);
    }
  }
  list.rows = fetch_rows(list.table.get(), pages, failure, [&] {
    MdbCatalogEntry entry {};
    entry.mdb = mdb;
    entry.object_type = std::atoi(values[type].data()) & 0x7f;
    entry.table_pg = static_cast<unsigned long>(std::strtoll(values[id].data(), nullptr, 10) & 0x00ffffff);
    entry.flags = static_cast<int>(std::strtoll(values[flags].data(), nullptr, 10));
    std::snprintf(entry.object_name, sizeof entry.object_name, "%s", values[name].data());
    if (mdb_is_user_table(&entry)) list.user_tables.push_back(entry);
  });
  return list;
}

old_table read_table(MdbHandle* mdb, MdbCatalogEntry* entry, long long pages, const std::string& shown_name) {
  const bool latin1 = decoded_as_latin1(mdb);
  auto text = [&](std::string decoded) { return latin1 ? windows_1252_text(decoded) : decoded; };
  old_table result;
  result.name = text(entry->object_name);
  table_ptr table(mdb_read_table(entry));
  if (!table || !mdb_read_columns(table.get())) {
    raise_error(err_store_engine, "Could not read table " + in_quotes(result.name) + " of " + shown_name);
  }
  result.stored_row_count = table->num_rows;
  unsigned count = table->num_cols;
  std::vector<std::vector<char>> buffers(count, std::vector<char>(mdb->bind_size + 1));
  std::vector<int> lengths(count, 0);
  std::vector<MdbColumn*> columns(count);
  for (unsigned i = 0; i < count; ++i) {
    columns[i] = static_cast<MdbColumn*>(g_ptr_array_index(table->columns, i));
    result.columns.push_back({text(columns[i]->name), kind_of(columns[i]->col_type), columns[i]->is_long_auto != 0});
    mdb_bind_column(table.get(), static_cast<int>(i) + 1, buffers[i].data(), &lengths[i]);
  }
  check_field_names(result, shown_name);

  std::string failure = "Could not read table " + in_quotes(result.name) + " of " + shown_name;
  auto fail_in_row = [&](unsigned column, const std::string& what) {
    raise_error(err_store_engine, failure + ": field " + in_quotes(result.columns[column].name) + " of row " +
                                      std::to_string(result.rows.size() + 1) + " " + what);
  };
  long long fetched = fetch_rows(table.get(), pages, failure, [&] {
    std::vector<MdbField> fields = current_row_fields(table.get());
    std::vector<std::optional<std::string>> row(count);
    for (unsigned i = 0; i < count; ++i) {
      const MdbField& field = fields[i];
      int type = columns[i]->col_type;
      if (type != MDB_BOOL && field.is_null) continue;  // a bool keeps its value in the null mask
      switch (type) {
        case MDB_DATETIME: {
          std::optional<std::string> date;
          if (field.siz >= 8) date = date_text(mdb_get_double(mdb->pg_buf, field.start));
          if (!date) fail_in_row(i, "holds no date the old engine could store");
          row[i] = *date;
          break;
        }
        case MDB_REPID:
          if (field.siz < 16) fail_in_row(i, std::string("is shorter than a replication id") + damaged);
          row[i] = guid_text(mdb->pg_buf + field.start);
          break;
        case MDB_MEMO:
        case MDB_OLE:
          if (!long_value_readable(mdb, field, pages)) fail_in_row(i, std::string("lies on pages that cannot be read") + damaged);
          if (type == MDB_MEMO || field.siz == 0) {
            row[i] = std::string(buffers[i].data(), static_cast<size_t>(std::max(lengths[i], 0)));
            if (type == MDB_MEMO) row[i] = text(*row[i]);
          } else {
            size_t size = 0;
            void* data = mdb_ole_read_full(mdb, columns[i], &size);
            row[i] = data ? std::string(static_cast<const char*>(data), size) : std::string();
            std::free(data);
          }
          break;
        default:
          row[i] = std::string(buffers[i].data(), static_cast<size_t>(std::max(lengths[i], 0)));
          if (type == MDB_TEXT) row[i] = text(*row[i]);
      }
    }
    result.rows.push_back(std::move(row));
  });
  check_fetched_whole(table.get(), fetched, failure);
  return result;
}

}  // namespace

std::string windows_1252_text(const std::string& latin1) {
  // Code page 1252 at 80 to 9F; 0 where it has no character, and Windows keeps the byte's value.
  static constexpr char16_t upper_controls[32] = {
      0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
  std::string result;
  result.reserve(latin1.size());
  for (size_t i = 0; i < latin1.size(); ++i) {
    auto lead = static_cast<unsigned char>(latin1[i]);
    auto trail = i + 1 < latin1.size() ? static_cast<unsigned char>(latin1[i + 1]) : 0;
    char16_t mapped = lead == 0xC2 && trail >= 0x80 && trail <= 0x9F ? upper_controls[trail - 0x80] : 0;
    if (mapped == 0) {
      result += latin1[i];
      continue;
    }
    append_utf8(result, mapped);
    ++i;
  }
  return result;
}

std::optional<std::string> date_text(double stored) {
  if (!std::isfinite(stored) || stored <= first_stored_day - 1 || stored >= last_stored_day + 1) return std::nullopt;
  double whole_days = std::trunc(stored);
  auto day = static_cast<long long>(whole_days);
  long long seconds = std::llround(std::fabs(stored - whole_days) * 86400.0);
  if (seconds == 86400) {  // rounded up to the next midnight, before 1899 as after it
    ++day;
    seconds = 0;
  }
  if (day < first_stored_day || day > last_stored_day) return std::nullopt;
  // Years 100 to 9999 and a time of day below 24:00: every part fits the stored picture's digits.
  civil_date date = civil_from_days(day - days_1899_12_30_to_1970_01_01);
  return stored_date_time_text({static_cast<int>(date.year), date.month, date.day, static_cast<int>(seconds / 3600),
                                static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60)});
}

std::string guid_text(const unsigned char* b) {
  // The first three groups are stored little-endian, the last two as they are written.
  char text[40];
  std::snprintf(text, sizeof text, "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}", b[3], b[2], b[1],
                b[0], b[5], b[4], b[7], b[6], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return text;
}

bool has_old_format_header(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  char head[19] = {};
  if (!in.read(head, sizeof head)) return false;
  return std::memcmp(head, "\x00\x01\x00\x00", 4) == 0 &&
         (std::memcmp(head + 4, "Standard Jet DB", 15) == 0 || std::memcmp(head + 4, "Standard ACE DB", 15) == 0);
}

old_database read_old_database(const std::string& path, const std::string& shown_name,
                               const std::function<void(const std::string&)>& progress) {
  {
    std::ifstream probe(path, std::ios::binary);
    if (!probe) raise_error(err_store_file_not_found, "Could not open " + shown_name);
  }
  // libmdb reports a file of any other kind (even an empty one) as Jet 3: check the header first.
  if (!has_old_format_header(path)) raise_error(err_store_old_format, shown_name + " is not an old-format Jet database");
  mdb_ptr mdb = open_file(path, shown_name);
  old_database result;
  result.format = format_name(mdb->f->jet_version);
  result.code_page = mdb->f->code_page;
  mdb_set_bind_size(mdb.get(), bind_size);
  mdb_set_boolean_fmt_numbers(mdb.get());
  long long pages = whole_pages(path, mdb.get());
  table_list list = read_table_list(mdb.get(), pages, shown_name);
  for (auto& entry : list.user_tables) {
    if (progress) {
      progress("reading table " + in_quotes(entry.object_name) + ", " + std::to_string(result.tables.size() + 1) +
               " of " + std::to_string(list.user_tables.size()));
    }
    result.tables.push_back(read_table(mdb.get(), &entry, pages, shown_name));
  }
  // Checked last: a table of a cut file then fails by its own name when its definition is lost.
  check_fetched_whole(list.table.get(), list.rows, "Could not read the table list of " + shown_name);
  return result;
}
