// The record store's search criteria and wildcard patterns: pure text code, testable without a file.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

// One element of a pattern: * (any run), ? (any one character), # (a digit), [abc] [a-z] [!abc]
// (a set), or a literal character; ASCII letters match either case.
struct pattern_item {
  enum kind_t { literal, any_run, any_one, digit, set } kind = literal;
  char32_t ch = 0;
  bool negated = false;
  std::vector<std::pair<char32_t, char32_t>> ranges;
};
using compiled_pattern = std::vector<pattern_item>;

// Compiles a pattern; false (with `problem` saying what is wrong) when it is malformed: a "["
// without its "]", or a range that is not in ascending order.
bool compile_pattern(std::string_view pattern, compiled_pattern& items, std::string& problem);

// True when the whole of `text` (UTF-8) matches.
bool pattern_matches(const compiled_pattern& items, std::string_view text);

// Criteria as FindFirst/FindNext take them: exactly `column LIKE 'pattern'` (the column may be
// written in brackets, LIKE in any letter case, the pattern without an apostrophe).
struct search_criteria {
  bool empty = false;  // the empty text: matches no record
  std::string column;
  std::string pattern;
};

// Anything but the one accepted form, or a malformed pattern, is error 3077 naming the criteria.
search_criteria parse_criteria(const std::string& text);
