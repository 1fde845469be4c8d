// Reading old-format Jet files through libmdb (mdbtools): typed columns, CP932 for Jet 3 files of code page 932.
#include "old_database.h"

#include <glib.h>  // before mdbtools.h, which wraps glib in extern "C"
#include <mdbtools.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>

#include "recordstore.h"
#include "runtime_error.h"

namespace {

// Large enough for any memo; libmdb's 16 KB default cuts long values silently.
constexpr size_t bind_size = 200000;
constexpr const char* stored_date_format = "%Y-%m-%d %H:%M:%S";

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

mdb_ptr open_file(const std::string& path, const std::string& shown_name) {
  mdb_ptr mdb(mdb_open(path.c_str(), MDB_NOFLAGS));
  if (!mdb) raise_error(err_store_engine, "Could not read " + shown_name + " as an old-format database");
  return mdb;
}

old_table read_table(MdbHandle* mdb, MdbCatalogEntry* entry, const std::string& shown_name) {
  old_table result;
  result.name = entry->object_name;
  table_ptr table(mdb_read_table(entry));
  if (!table || !mdb_read_columns(table.get())) {
    raise_error(err_store_engine, "Could not read table '" + result.name + "' of " + shown_name);
  }
  result.stored_row_count = table->num_rows;
  unsigned count = table->num_cols;
  std::vector<std::vector<char>> buffers(count, std::vector<char>(mdb->bind_size + 1));
  std::vector<int> lengths(count, 0);
  std::vector<MdbColumn*> columns(count);
  for (unsigned i = 0; i < count; ++i) {
    columns[i] = static_cast<MdbColumn*>(g_ptr_array_index(table->columns, i));
    result.columns.push_back({columns[i]->name, kind_of(columns[i]->col_type), columns[i]->is_long_auto != 0});
    mdb_bind_column(table.get(), static_cast<int>(i) + 1, buffers[i].data(), &lengths[i]);
  }
  mdb_rewind_table(table.get());
  while (mdb_fetch_row(table.get())) {
    std::vector<std::optional<std::string>> row(count);
    for (unsigned i = 0; i < count; ++i) {
      // libmdb gives Null and the empty text alike as length 0: both become Null.
      if (lengths[i] <= 0) continue;
      if (columns[i]->col_type == MDB_OLE) {
        size_t size = 0;
        void* data = mdb_ole_read_full(mdb, columns[i], &size);
        if (data) {
          row[i] = std::string(static_cast<const char*>(data), size);
          std::free(data);
        }
      } else {
        row[i] = std::string(buffers[i].data(), static_cast<size_t>(lengths[i]));
      }
    }
    result.rows.push_back(std::move(row));
  }
  return result;
}

}  // namespace

bool has_old_format_header(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  char head[19] = {};
  if (!in.read(head, sizeof head)) return false;
  return std::memcmp(head, "\x00\x01\x00\x00", 4) == 0 &&
         (std::memcmp(head + 4, "Standard Jet DB", 15) == 0 || std::memcmp(head + 4, "Standard ACE DB", 15) == 0);
}

old_database read_old_database(const std::string& path, const std::string& shown_name) {
  {
    std::ifstream probe(path, std::ios::binary);
    if (!probe) raise_error(err_store_file_not_found, "Could not open " + shown_name);
  }
  // libmdb reports a file of any other kind (even an empty one) as Jet 3: check the header first.
  if (!has_old_format_header(path)) raise_error(err_store_old_format, shown_name + " is not an old-format Jet database");
  mdb_ptr mdb = open_file(path, shown_name);
  if (mdb->f->jet_version == MDB_VER_JET3 && mdb->f->code_page == 932) {
    // libmdb reads this variable inside mdb_open; without it 932 means JIS Shift_JIS, not CP932.
    setenv("MDB_JET3_CHARSET", "CP932", 1);
    mdb = open_file(path, shown_name);
  }
  old_database result;
  result.format = format_name(mdb->f->jet_version);
  result.code_page = mdb->f->code_page;
  mdb_set_bind_size(mdb.get(), bind_size);
  mdb_set_date_fmt(mdb.get(), stored_date_format);
  mdb_set_shortdate_fmt(mdb.get(), stored_date_format);
  mdb_set_boolean_fmt_numbers(mdb.get());
  if (!mdb_read_catalog(mdb.get(), MDB_TABLE)) raise_error(err_store_engine, "Could not read the table list of " + shown_name);
  for (unsigned i = 0; i < mdb->num_catalog; ++i) {
    auto* entry = static_cast<MdbCatalogEntry*>(g_ptr_array_index(mdb->catalog, i));
    if (entry->object_type != MDB_TABLE || !mdb_is_user_table(entry)) continue;
    result.tables.push_back(read_table(mdb.get(), entry, shown_name));
  }
  return result;
}
