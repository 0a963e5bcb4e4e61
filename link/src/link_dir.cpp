#include "link_dir.h"

#include <cstdlib>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "utf8.h"

namespace suite::link {
namespace {

namespace fs = std::filesystem;

// The value of an environment variable that counts as set.
std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !utf8::is_valid(value)) return std::nullopt;
  return std::string(value);
}

// A path as its meaningful components: whether it is absolute, then every
// segment that is neither empty nor ".". ".." is kept, as it can only be
// judged against the file system.
struct Components {
  bool absolute = false;
  std::vector<std::string_view> parts;
  friend bool operator==(const Components&, const Components&) = default;
};

Components components_of(std::string_view text) {
  Components out;
  out.absolute = !text.empty() && text.front() == '/';
  std::size_t at = 0;
  while (at <= text.size()) {
    const std::size_t end = std::min(text.find('/', at), text.size());
    const std::string_view part = text.substr(at, end - at);
    if (!part.empty() && part != ".") out.parts.push_back(part);
    at = end + 1;
  }
  return out;
}

}  // namespace

std::optional<fs::path> link_dir() {
  if (auto given = env_text("OSTREL_LINK_DIR")) return fs::path(*given);
  if (auto data = env_text("XDG_DATA_HOME"); data && !data->empty() && data->front() == '/')
    return fs::path(*data) / "ostrelsys";
  if (auto home = env_text("HOME")) return fs::path(*home) / ".local/share" / "ostrelsys";
  return std::nullopt;
}

std::optional<fs::path> apps_dir() {
  auto dir = link_dir();
  if (!dir) return std::nullopt;
  return *dir / "apps";
}

bool same_path(const fs::path& a, const fs::path& b) {
  std::error_code error_a;
  std::error_code error_b;
  const fs::path canonical_a = fs::canonical(a, error_a);
  const fs::path canonical_b = fs::canonical(b, error_b);
  const bool both_resolve = !error_a && !error_b;
  const std::string& x = both_resolve ? canonical_a.native() : a.native();
  const std::string& y = both_resolve ? canonical_b.native() : b.native();
  return x == y || components_of(x) == components_of(y);
}

bool names_regular_file(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

}  // namespace suite::link
