// The record store's error numbers: 3000 and up, raised as run-time errors by the store and its tools.
#pragma once

// Error numbers of the record store (those of the original engine where one fits).
enum record_store_error : int {
  err_store_engine = 3000,               // an unexpected failure inside the engine
  err_store_invalid_argument = 3001,     // e.g. a Seek comparison other than = < <= > >=
  err_store_index_not_found = 3015,
  err_store_no_current_index = 3019,     // Seek without Index
  err_store_update_without_edit = 3020,  // Update without AddNew or Edit
  err_store_no_current_record = 3021,
  err_store_duplicate_key = 3022,        // a unique index refused the record
  err_store_file_not_found = 3024,
  err_store_read_only = 3027,            // AddNew or Edit on a read-only recordset
  err_store_cannot_open = 3051,          // permission denied and the like
  err_store_bad_criteria = 3077,         // FindFirst/FindNext criteria or pattern refused
  err_store_table_not_found = 3078,
  err_store_field_not_updatable = 3164,  // Collect on the automatic counter field
  err_store_record_deleted = 3167,       // Edit of a record another process removed
  err_store_already_exists = 3204,       // create_database_file on an existing file
  err_store_locked = 3218,               // still locked after the busy timeout
  err_store_not_supported = 3251,        // e.g. Seek on a dynaset, FindFirst on a table-type recordset
  err_store_field_not_found = 3265,
  err_store_old_format = 3343,           // an old-format .mdb file: run `recordstore import`
  err_store_closed = 3420,               // use of a closed database or recordset
};
