#include "ical/meeting.h"

#include <array>
#include <vector>

#include "base/text.h"

namespace meeting {
namespace {

// The properties that carry a meeting link, checked before URL, LOCATION and
// DESCRIPTION.
constexpr std::array<std::string_view, 4> kLinkProperties = {"X-ZUMBREL-JOIN", "CONFERENCE", "X-GOOGLE-CONFERENCE",
                                                             "X-MICROSOFT-SKYPETEAMSMEETINGURL"};

struct Pattern {
  std::string_view host;
  enum class Match { Host, Domain } match;  // Domain: the host itself or any host below it
  std::string_view path;                    // a path prefix the link must have; empty: any
};

// In order: Google Meet, Teams (work), Teams (personal), Zoom (every
// subdomain), the maker's talk application, Whereby, Jitsi Meet.
constexpr std::array<Pattern, 7> kPatterns = {{
    {"meet.google.com", Pattern::Match::Host, ""},
    {"teams.microsoft.com", Pattern::Match::Host, ""},
    {"teams.live.com", Pattern::Match::Host, ""},
    {"zoom.us", Pattern::Match::Domain, ""},
    {"ostrelsystems.com", Pattern::Match::Host, "/talk/"},
    {"whereby.com", Pattern::Match::Host, ""},
    {"meet.jit.si", Pattern::Match::Host, ""},
}};

constexpr std::string_view kHttps = "https://";
constexpr std::string_view kTalkScheme = "zenttalk:";

bool is_host_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
}

bool host_matches(std::string_view host, const Pattern& p) {
  if (host == p.host) return true;
  return p.match == Pattern::Match::Domain && host.size() > p.host.size() && host.ends_with(p.host) &&
         host[host.size() - p.host.size() - 1] == '.';
}

bool ends_word(std::string_view s, std::size_t i, std::size_t& skip) {
  char c = s[i];
  if (c == '"' || c == '(' || c == ')' || c == '<' || c == '>') {
    skip = 1;
    return true;
  }
  skip = text::white_space_prefix(s.substr(i));
  return skip > 0;
}

std::vector<std::string_view> words_of(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t begin = 0;
  auto flush = [&](std::size_t end) {
    std::string_view w = s.substr(begin, end - begin);
    while (!w.empty() && (w.back() == '.' || w.back() == ',' || w.back() == ';')) w.remove_suffix(1);
    if (!w.empty()) out.push_back(w);
  };
  for (std::size_t i = 0; i < s.size();) {
    std::size_t skip = 0;
    if (ends_word(s, i, skip)) {
      flush(i);
      i += skip;
      begin = i;
    } else {
      ++i;
    }
  }
  flush(s.size());
  return out;
}

}  // namespace

bool is_meeting_link(std::string_view word) {
  if (word.starts_with(kTalkScheme)) return true;
  if (!word.starts_with(kHttps)) return false;
  std::string_view rest = word.substr(kHttps.size());
  std::size_t authority_end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, authority_end);
  std::string_view after = authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);
  std::string_view path = after.substr(0, after.find_first_of("?#"));

  std::string_view host = authority;
  if (auto at = host.rfind('@'); at != std::string_view::npos) host.remove_prefix(at + 1);  // user information
  if (auto colon = host.find(':'); colon != std::string_view::npos) host = host.substr(0, colon);  // port
  // A host of anything but name characters (a backslash, a percent escape)
  // is read differently by different programs; it is never a meeting host.
  if (host.empty()) return false;
  for (char c : host)
    if (!is_host_char(c)) return false;

  for (const Pattern& p : kPatterns)
    if (host_matches(host, p) && path.starts_with(p.path)) return true;
  return false;
}

std::optional<std::string> join_link(const Event& event) {
  std::vector<std::string_view> candidates;
  for (const ical::Property& p : event.extra_properties)
    for (std::string_view name : kLinkProperties)
      if (p.name == name) candidates.push_back(p.value);
  if (event.url) candidates.push_back(*event.url);
  candidates.push_back(event.location);
  candidates.push_back(event.description);

  for (std::string_view text : candidates) {
    // Every link begins with one of the two schemes, so a text holding
    // neither is not split into words: the views ask this of every event.
    if (text.find(kHttps) == std::string_view::npos && text.find(kTalkScheme) == std::string_view::npos) continue;
    for (std::string_view word : words_of(text))
      if (is_meeting_link(word)) return std::string(word);
  }
  return std::nullopt;
}

}  // namespace meeting
