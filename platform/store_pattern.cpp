// Search criteria and the wildcard matcher of the record store, over UTF-8 text.
#include "store_pattern.h"

#include "runtime_error.h"
#include "store_errors.h"
#include "text.h"

namespace {


pattern_item make_item(pattern_item::kind_t kind, char32_t ch = 0) {
  pattern_item item;
  item.kind = kind;
  item.ch = ch;
  return item;
}

char32_t other_case(char32_t c) {
  if (c >= 'A' && c <= 'Z') return c - 'A' + 'a';
  if (c >= 'a' && c <= 'z') return c - 'a' + 'A';
  return c;
}

bool in_set(const pattern_item& item, char32_t c) {
  auto hit = [&](char32_t x) {
    for (const auto& [low, high] : item.ranges) {
      if (x >= low && x <= high) return true;
    }
    return false;
  };
  bool found = hit(c) || (other_case(c) != c && hit(other_case(c)));
  return found != item.negated;
}

bool item_matches(const pattern_item& item, char32_t c) {
  switch (item.kind) {
    case pattern_item::literal:
      return ascii_lower(item.ch) == ascii_lower(c);
    case pattern_item::any_one:
      return true;
    case pattern_item::digit:
      return c >= '0' && c <= '9';
    case pattern_item::set:
      return in_set(item, c);
    case pattern_item::any_run:
      break;
  }
  return false;
}

}  // namespace

bool compile_pattern(std::string_view pattern, compiled_pattern& items, std::string& problem) {
  size_t pos = 0;
  while (pos < pattern.size()) {
    char32_t c = next_utf8(pattern, pos);
    if (c == '*') {
      if (items.empty() || items.back().kind != pattern_item::any_run) items.push_back(make_item(pattern_item::any_run));
    } else if (c == '?') {
      items.push_back(make_item(pattern_item::any_one));
    } else if (c == '#') {
      items.push_back(make_item(pattern_item::digit));
    } else if (c == '[') {
      pattern_item item = make_item(pattern_item::set);
      std::vector<char32_t> chars;
      bool closed = false;
      bool first = true;
      while (pos < pattern.size()) {
        char32_t m = next_utf8(pattern, pos);
        if (m == ']') {
          closed = true;
          break;
        }
        if (m == '!' && first && !item.negated) {
          item.negated = true;
          continue;
        }
        first = false;
        chars.push_back(m);
      }
      if (!closed) {
        problem = "a \"[\" without its \"]\"";
        return false;
      }
      for (size_t i = 0; i < chars.size(); ++i) {
        // A hyphen first or last stands for itself.
        if (i + 2 < chars.size() && chars[i + 1] == '-') {
          if (chars[i + 2] < chars[i]) {
            problem = "a range that is not in ascending order";
            return false;
          }
          item.ranges.push_back({chars[i], chars[i + 2]});
          i += 2;
        } else {
          item.ranges.push_back({chars[i], chars[i]});
        }
      }
      // "[]" matches the empty text: it adds nothing.
      if (!item.ranges.empty() || item.negated) items.push_back(std::move(item));
    } else {
      items.push_back(make_item(pattern_item::literal, c));
    }
  }
  return true;
}

// Every item but any_run takes exactly one character, so one backtrack point (the last "*") suffices.
bool pattern_matches(const compiled_pattern& items, std::string_view text) {
  std::vector<char32_t> chars;
  for (size_t pos = 0; pos < text.size();) chars.push_back(next_utf8(text, pos));
  size_t p = 0, t = 0;
  size_t star = std::string::npos, star_t = 0;
  while (t < chars.size()) {
    if (p < items.size() && items[p].kind == pattern_item::any_run) {
      star = p++;
      star_t = t;
    } else if (p < items.size() && item_matches(items[p], chars[t])) {
      ++p;
      ++t;
    } else if (star != std::string::npos) {
      p = star + 1;
      t = ++star_t;
    } else {
      return false;
    }
  }
  while (p < items.size() && items[p].kind == pattern_item::any_run) ++p;
  return p == items.size();
}

search_criteria parse_criteria(const std::string& text) {
  search_criteria result;
  if (text.empty()) {
    result.empty = true;
    return result;
  }
  auto refuse = [&](const std::string& why) -> search_criteria {
    raise_error(err_store_bad_criteria, "Criteria " + in_quotes(text) + " refused: " + why);
  };
  size_t pos = 0;
  while (pos < text.size() && is_blank(text[pos])) ++pos;
  std::string column;
  if (pos < text.size() && text[pos] == '[') {
    size_t close = text.find(']', pos);
    if (close == std::string::npos) return refuse("a \"[\" without its \"]\"");
    column = text.substr(pos + 1, close - pos - 1);
    pos = close + 1;
  } else {
    size_t start = pos;
    while (pos < text.size() && !is_blank(text[pos])) ++pos;
    column = text.substr(start, pos - start);
  }
  if (column.empty() || column.find_first_of("'\"[]()=<>,;") != std::string::npos) {
    return refuse("expected a field name, then LIKE, then a pattern in apostrophes");
  }
  size_t blanks = pos;
  while (pos < text.size() && is_blank(text[pos])) ++pos;
  if (pos == blanks || text.size() - pos < 4 || !equal_ignoring_ascii_case(std::string_view(text).substr(pos, 4), "like")) {
    return refuse("expected a field name, then LIKE, then a pattern in apostrophes");
  }
  pos += 4;
  blanks = pos;
  while (pos < text.size() && is_blank(text[pos])) ++pos;
  if (pos == blanks || pos >= text.size() || text[pos] != '\'') {
    return refuse("expected a field name, then LIKE, then a pattern in apostrophes");
  }
  ++pos;
  if (text.size() < pos + 1 || text.back() != '\'') return refuse("the pattern does not end with an apostrophe");
  result.pattern = text.substr(pos, text.size() - 1 - pos);
  if (result.pattern.find('\'') != std::string::npos) return refuse("the pattern holds an apostrophe");
  compiled_pattern items;
  std::string problem;
  if (!compile_pattern(result.pattern, items, problem)) return refuse("the pattern has " + problem);
  result.column = column;
  return result;
}
