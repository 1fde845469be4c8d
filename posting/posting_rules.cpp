// The posting rules: reading the rules file, and the checks of words, links, lengths and addresses.
#include "posting_rules.h"

#include <charconv>
#include <cstring>

#include <cerrno>

#include <arpa/inet.h>
#include <sys/stat.h>

#include "files.h"
#include "text.h"

namespace {

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && is_blank_or_line_break(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank_or_line_break(text.back())) text.remove_suffix(1);
  return text;
}

bool parse_count(std::string_view text, long long& value) {
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() && value >= 0;
}

// A reference that the page shows as one character counts as one.
size_t character_count(std::string_view text) {
  size_t count = 0;
  for (size_t pos = 0; pos < text.size(); ++count) {
    size_t kept = kept_reference_length(text, pos);
    if (kept != 0) pos += kept;
    else next_utf8(text, pos);
  }
  return count;
}

bool refused_word_in(const posting_rules& rules, const visitor_post& post) {
  std::string fields = comparable_text(post.name) + '\n' + comparable_text(post.address) + '\n' +
                       comparable_text(post.text);
  for (const auto& word : rules.refused_words) {
    if (fields.find(word) != std::string::npos) return true;
  }
  return false;
}

std::string too_long(std::string_view field, long long most) {
  return std::string(field) + "は" + std::to_string(most) + "文字までです。";
}

}  // namespace

bool parse_address_prefix(std::string_view text, address_prefix& prefix) {
  std::string address(text.substr(0, text.find('/')));
  address_prefix parsed;
  in_addr v4{};
  int most_bits = 128;
  if (inet_pton(AF_INET, address.c_str(), &v4) == 1) {
    parsed.bytes[10] = parsed.bytes[11] = 0xFF;
    std::memcpy(parsed.bytes.data() + 12, &v4, 4);
    most_bits = 32;
  } else if (inet_pton(AF_INET6, address.c_str(), parsed.bytes.data()) != 1) {
    return false;
  }
  long long bits = most_bits;
  if (text.find('/') != std::string_view::npos && (!parse_count(text.substr(text.find('/') + 1), bits) || bits > most_bits)) {
    return false;
  }
  parsed.bits = static_cast<int>(bits) + 128 - most_bits;
  prefix = parsed;
  return true;
}

bool address_in_prefix(std::string_view address, const address_prefix& prefix) {
  address_prefix parsed;
  if (address.find('/') != std::string_view::npos || !parse_address_prefix(address, parsed)) return false;
  for (int bit = 0; bit < prefix.bits; ++bit) {
    int mask = 0x80 >> (bit % 8);
    if ((parsed.bytes[bit / 8] & mask) != (prefix.bytes[bit / 8] & mask)) return false;
  }
  return true;
}

std::string comparable_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t pos = 0; pos < text.size();) {
    size_t length = 0;
    char32_t c = reference_at(text, pos, length);
    if (c != 0) pos += length;
    else c = next_utf8(text, pos);
    if ((c >= 0xFF10 && c <= 0xFF19) || (c >= 0xFF21 && c <= 0xFF3A) || (c >= 0xFF41 && c <= 0xFF5A)) c -= 0xFEE0;
    append_utf8(out, ascii_lower(c));
  }
  return out;
}

int link_count(std::string_view text) {
  std::string comparable = comparable_text(text);
  std::string_view rest = comparable;
  int count = 0;
  while (!rest.empty()) {
    if (rest.starts_with("http://") || rest.starts_with("https://")) {
      ++count;
      rest.remove_prefix(rest.find("//") + 2);
      if (rest.starts_with("www.")) rest.remove_prefix(4);
    } else if (rest.starts_with("www.")) {
      ++count;
      rest.remove_prefix(4);
    } else {
      rest.remove_prefix(1);
    }
  }
  return count;
}

posting_rules parse_posting_rules(std::string_view text) {
  posting_rules rules;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = trimmed(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.empty() || line.front() == '#') continue;
    size_t blank = line.find_first_of(" \t");
    std::string_view name = line.substr(0, blank);
    std::string_view value = blank == std::string_view::npos ? std::string_view() : trimmed(line.substr(blank));
    long long count = 0;
    address_prefix prefix;
    bool understood = !value.empty();
    if (name == "refuse-word" && understood) {
      rules.refused_words.push_back(comparable_text(value));
    } else if (name == "refuse-address" && understood && parse_address_prefix(value, prefix)) {
      rules.refused_addresses.push_back(prefix);
    } else if (understood && parse_count(value, count)) {
      if (name == "least-seconds-between-posts") rules.least_seconds_between_posts = count;
      else if (name == "most-posts-per-hour") rules.most_posts_per_hour = count;
      else if (name == "most-links") rules.most_links = count;
      else if (name == "longest-name") rules.longest_name = count;
      else if (name == "longest-address") rules.longest_address = count;
      else if (name == "longest-text") rules.longest_text = count;
      else understood = false;
    } else {
      understood = false;
    }
    if (!understood) rules.faulty_lines.emplace_back(line);
  }
  return rules;
}

std::string posting_rules_path() {
  return program_directory() + "/../../conf/posting-rules";
}

std::optional<posting_rules> read_posting_rules() {
  // A site without a conf folder has no rules either.
  struct stat status {};
  if (::stat(posting_rules_path().c_str(), &status) != 0 && (errno == ENOENT || errno == ENOTDIR)) return std::nullopt;
  std::optional<std::string> text = read_file_if_present(posting_rules_path(), "posting-rules");
  if (!text) return std::nullopt;
  return parse_posting_rules(*text);
}

std::string content_refusal(const posting_rules& rules, const visitor_post& post, std::string_view remote_address) {
  for (const auto& prefix : rules.refused_addresses) {
    if (address_in_prefix(remote_address, prefix)) return "このアドレスからは投稿できません。";
  }
  if (rules.longest_name && character_count(post.name) > static_cast<size_t>(*rules.longest_name)) {
    return too_long("名前", *rules.longest_name);
  }
  if (rules.longest_address && character_count(post.address) > static_cast<size_t>(*rules.longest_address)) {
    return too_long("メールアドレス", *rules.longest_address);
  }
  if (rules.longest_text && character_count(post.text) > static_cast<size_t>(*rules.longest_text)) {
    return too_long("本文", *rules.longest_text);
  }
  if (refused_word_in(rules, post)) return "使えない言葉が含まれています。";
  if (rules.most_links && link_count(post.name + "\n" + post.address + "\n" + post.text) > *rules.most_links) {
    return "リンクは" + std::to_string(*rules.most_links) + "個までです。";
  }
  return {};
}
