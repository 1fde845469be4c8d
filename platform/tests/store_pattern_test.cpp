// The record store's criteria parser and wildcard matcher, called directly on text.
#include "store_pattern.h"

#include <gtest/gtest.h>

#include "runtime_error.h"
#include "store_errors.h"

namespace {

bool matches(const char* pattern, const char* text) {
  compiled_pattern items;
  std::string problem;
  EXPECT_TRUE(compile_pattern(pattern, items, problem)) << pattern << ": " << problem;
  return pattern_matches(items, text);
}

TEST(StorePattern, EachWildcardAgainstText) {
  struct match_case {
    const char* pattern;
    const char* text;
    bool expected;
  };
  const match_case cases[] = {
      {"abc", "ABC", true},         {"abc", "abcd", false},     {"a*", "a", true},
      {"*c", "abc", true},          {"a*c*e", "abcde", true},   {"a*c*e", "abcdf", false},
      {"a?c", "abc", true},         {"a?c", "ac", false},       {"?", "雑", true},
      {"#1", "21", true},           {"#", "x", false},          {"[ab]x", "Bx", true},
      {"[a-c]", "d", false},        {"[!a-c]", "d", true},      {"[!a-c]", "B", false},
      {"[-a]", "-", true},          {"a[]b", "ab", true},       {"メヒシバ*", "メヒシバ属", true},
      {"ｶﾞ", "ｶﾞ", true},           {"%", "%", true},           {"_", "x", false},
      {"***", "", true},            {"", "", true},             {"", "x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(matches(c.pattern, c.text), c.expected) << c.pattern << " / " << c.text;
}

TEST(StorePattern, MalformedPatternsAreRefused) {
  for (const char* pattern : {"[abc", "a[", "[z-a]"}) {
    compiled_pattern items;
    std::string problem;
    EXPECT_FALSE(compile_pattern(pattern, items, problem)) << pattern;
    EXPECT_FALSE(problem.empty()) << pattern;
  }
}

TEST(StoreCriteria, OnlyColumnLikePatternIsAccepted) {
  search_criteria c = parse_criteria("和名 LIKE 'メヒシバ*'");
  EXPECT_EQ(c.column, "和名");
  EXPECT_EQ(c.pattern, "メヒシバ*");
  c = parse_criteria("  [BAYER]  like  'A?'");
  EXPECT_EQ(c.column, "BAYER");
  EXPECT_EQ(c.pattern, "A?");
  EXPECT_TRUE(parse_criteria("").empty);
  for (const char* refused : {"x = 'a'", "x LIKE a", "x LIKE 'a", "x LIKE 'a'b'", "x LIKE 'a' OR 1=1 --'",
                              "LIKE 'a'", "x LIKE '[a'", "x LIKEY 'a'", "[x LIKE 'a'", "x;y LIKE 'a'"}) {
    try {
      parse_criteria(refused);
      ADD_FAILURE() << "accepted " << refused;
    } catch (const run_time_error& e) {
      EXPECT_EQ(e.number, err_store_bad_criteria) << refused;
      EXPECT_NE(e.description.find(refused), std::string::npos) << e.description;
    }
  }
}

}  // namespace
