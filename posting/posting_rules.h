// The owner's posting rules of the boards and feedback forms: the rules file, and the checks a post's own text and address face.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// An IPv4 or IPv6 address or prefix ("203.0.113.0/24", "2001:db8::/32"); IPv4 as IPv4-mapped IPv6.
struct address_prefix {
  std::array<uint8_t, 16> bytes{};
  int bits = 128;
};

// Reads "203.0.113.5", "2001:db8::1", "::ffff:203.0.113.5" or a prefix of one; false when it is none.
bool parse_address_prefix(std::string_view text, address_prefix& prefix);

// Whether `address` (a REMOTE_ADDR) lies inside `prefix`; an address that is no address lies in none.
bool address_in_prefix(std::string_view address, const address_prefix& prefix);

struct posting_rules {
  std::vector<std::string> refused_words;  // as compared: see comparable_text
  std::vector<address_prefix> refused_addresses;
  std::optional<long long> least_seconds_between_posts;
  std::optional<long long> most_posts_per_hour;
  std::optional<long long> most_links;
  std::optional<long long> longest_name;
  std::optional<long long> longest_address;
  std::optional<long long> longest_text;
  std::vector<std::string> faulty_lines;  // lines that hold no rule, for the owner's page
};

// The rules of a rules file's text (UTF-8, one rule a line, "#" begins a comment line).
posting_rules parse_posting_rules(std::string_view text);

// Where the rules file is: conf/posting-rules of the site, two folders above the program's.
std::string posting_rules_path();

// The rules of the site, or nothing when it has no rules file (then no rule applies).
std::optional<posting_rules> read_posting_rules();

// Text as refused words are compared: numeric character references decoded, full-width ASCII letters
// and digits made half-width, ASCII letters small.
std::string comparable_text(std::string_view text);

// The links a text holds: each "http://", "https://" and "www." not just after a scheme.
int link_count(std::string_view text);

// A post as the rules see it, fields decoded (UTF-8).
struct visitor_post {
  std::string name;
  std::string address;
  std::string text;
};

// Why the rules refuse the post's words, links, lengths or the poster's address (Japanese, for the
// refusal page); empty when they do not. The rules that count earlier posts are checked apart.
std::string content_refusal(const posting_rules& rules, const visitor_post& post, std::string_view remote_address);
