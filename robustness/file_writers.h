// The programs that write data files, one request of each, and what that request may leave in each file.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "cgi_runner.h"

namespace robustness {

// A file one request may change, and whether `now` is the content that request writes into it (`old`
// is null when the file did not exist before).
struct written_file {
  std::string path;  // relative to the installation
  std::function<bool(const std::string* old, const std::string& now)> is_new;
  bool always_written = true;  // false for a database's side files, which come and go as SQLite likes
};

struct file_writer {
  std::string label;    // a name for test cases: "counter", "chat", ...
  std::string program;
  // Data of known content, put in place before the first request: a count of 99, a full ring, an old note.
  std::function<void(const site&)> prepare;
  // Sends the writing request; `round` makes what it stores unique.
  std::function<outcome(const site&, int round)> send;
  // The files the request of `round` may change, given the files as they stand before it.
  std::function<std::vector<written_file>(const file_contents& before, int round)> writes;
  // For the appending writers: whole records, `bytes` long in all, to fill their file with; else empty.
  std::string appended_file;
  std::function<std::string(size_t bytes)> whole_records;
  // Checks across files (a board's counter never ahead of its slot) or of a database; may be empty.
  std::function<void(const site&, const file_contents& before, const file_contents& after)> also_expect;
  // The counters answer their glyph even when the count cannot be written; every other writer that
  // answers its normal page has stored what it was sent.
  bool answers_when_not_stored = false;
  // What the next request finds once it has finished or taken back what a killed one left half done
  // (the boards' post killed between its two renames); empty: the files as they are.
  std::function<file_contents(const file_contents& left)> repaired_by_next = {};
};

// A counter's count file holding `count`: six digits at least, then CR LF.
std::string count_line(long long count);

// log, kansou, numbrel, counter (position 1), chat, sprokel, calendar and parlemo.
const std::vector<file_writer>& file_writers();
const file_writer& file_writer_named(const std::string& label);

// The program's own answer, whole: exited normally with its status line, and ending as its pages end
// (the HTML foot, or the GIF trailer); the error page counts too.
bool is_whole_answer(const outcome& answer);

// A temporary file by its name: ".NAME.tmp", "NAME.tmpPID", "NAME~" and the like.
bool is_temporary_name(const std::string& path);
// The one temporary name a writer may leave when it is killed: ".NAME.tmp" beside its target NAME.
bool is_fixed_temporary_name(const std::string& path);
std::vector<std::string> temporary_files(const file_contents& files);

// After a request that may have failed or been killed: every written file old or new, every other file
// unchanged (an empty lock file may appear), and no temporary file except, when `killed`, one ".NAME.tmp".
void expect_old_or_new(const site& s, const file_writer& writer, const file_contents& before,
                       const file_contents& after, int round, bool killed);

// Whether every file the request of `round` always writes holds its new content.
bool stored_new_content(const file_writer& writer, const file_contents& before, const file_contents& after, int round);

// After a request that went through: every written file holds the new content, every other file is
// unchanged, and no temporary file is left anywhere.
void expect_new(const site& s, const file_writer& writer, const file_contents& before, const file_contents& after,
                int round);

}  // namespace robustness
