#include "manifest.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "apps.h"
#include "file_io.h"
#include "link_dir.h"
#include "trust.h"
#include "message.h"
#include "json_text.h"
#include "utf8.h"

namespace suite::link {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !utf8::is_valid(value)) return std::nullopt;
  return std::string(value);
}

// ---- reading: one small decoder per JSON type of the record ----

using Member = tl::expected<void, std::string>;

tl::expected<std::string, std::string> text_of(const json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end()) return tl::unexpected(fmt::format("falta {}", key));
  if (!it->is_string()) return tl::unexpected(fmt::format("{} debe ser un texto", key));
  return it->get<std::string>();
}

// Absent and null both mean no value.
tl::expected<std::optional<std::string>, std::string> optional_text_of(const json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return tl::unexpected(fmt::format("{} debe ser un texto", key));
  return std::optional(it->get<std::string>());
}

// Absent means empty; null is a wrong type like any other.
tl::expected<std::vector<std::string>, std::string> texts_of(const json& object, const char* key) {
  const auto it = object.find(key);
  std::vector<std::string> out;
  if (it == object.end()) return out;
  const auto wrong = fmt::format("{} debe ser una lista de textos", key);
  if (!it->is_array()) return tl::unexpected(wrong);
  for (const auto& item : *it) {
    if (!item.is_string()) return tl::unexpected(wrong);
    out.push_back(item.get<std::string>());
  }
  return out;
}

tl::expected<std::uint32_t, std::string> version_of(const json& object) {
  const auto it = object.find("v");
  if (it == object.end()) return tl::unexpected(std::string("falta v"));
  // The reader gives every integer without sign an unsigned value.
  if (!it->is_number_unsigned() || it->get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max())
    return tl::unexpected(std::string("v debe ser un entero de 32 bits sin signo"));
  return static_cast<std::uint32_t>(it->get<std::uint64_t>());
}

tl::expected<Manifest, std::string> decode(std::string_view text) {
  auto doc = json_text::read(text);
  if (!doc) return tl::unexpected(std::move(doc.error()));
  // A manifest names each thing once: a repeated member is refused. A
  // repeat inside a member the reader ignores (a newer field's object) is
  // that field's business; one inside a member it reads fails that
  // member's type anyway, since none of them holds an object.
  if (const std::string* key = doc->repeated_in(""))
    return tl::unexpected(fmt::format("clave repetida: {}", *key));
  if (!doc->value.is_object()) return tl::unexpected(std::string("el manifiesto debe ser un objeto"));
  const json& o = doc->value;
  Manifest m;
  // Declared order, so the first problem reported is the first field's.
  auto v = version_of(o);
  if (!v) return tl::unexpected(v.error());
  m.v = *v;
  auto app = text_of(o, "app");
  if (!app) return tl::unexpected(app.error());
  m.app = std::move(*app);
  auto version = text_of(o, "version");
  if (!version) return tl::unexpected(version.error());
  m.version = std::move(*version);
  auto actions = texts_of(o, "actions");
  if (!actions) return tl::unexpected(actions.error());
  m.actions = std::move(*actions);
  auto dbus = optional_text_of(o, "dbus");
  if (!dbus) return tl::unexpected(dbus.error());
  m.dbus = std::move(*dbus);
  auto pipe = optional_text_of(o, "pipe");
  if (!pipe) return tl::unexpected(pipe.error());
  m.pipe = std::move(*pipe);
  auto exe = text_of(o, "exe");
  if (!exe) return tl::unexpected(exe.error());
  m.exe = std::move(*exe);
  auto args = texts_of(o, "args");
  if (!args) return tl::unexpected(args.error());
  m.args = std::move(*args);
  auto scheme = optional_text_of(o, "scheme");
  if (!scheme) return tl::unexpected(scheme.error());
  m.scheme = std::move(*scheme);
  return m;
}

// ---- writing ----

// The start command of this process, by the rule of own_manifest.
Result<std::pair<std::string, std::vector<std::string>>> start_command(const SiblingApp& row) {
  if (row.flatpak_id) {
    if (auto flatpak = env_text("FLATPAK_ID"))
      return std::pair(std::string("/usr/bin/flatpak"), std::vector<std::string>{"run", *flatpak});
  }
  if (auto appimage = env_text("APPIMAGE")) return std::pair(*appimage, std::vector<std::string>{});
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (error) return tl::unexpected(Error::from_io(error));
  return std::pair(utf8::lossy(self.native()), std::vector<std::string>{});
}

}  // namespace

bool Manifest::has_action(std::string_view action) const {
  return std::find(actions.begin(), actions.end(), action) != actions.end();
}

Result<Manifest> own_manifest(std::string_view app, std::string_view version,
                              const std::vector<std::string>& actions) {
  const auto row = app_by_id(app);
  if (!row) return tl::unexpected(Error::unknown_app(std::string(app)));
  for (const auto& action : actions) {
    if (!row->serves(action)) return tl::unexpected(Error::not_served(action));
  }
  auto command = start_command(*row);
  if (!command) return tl::unexpected(std::move(command.error()));
  Manifest m;
  m.app = std::string(row->id);
  m.version = std::string(version);
  m.actions = actions;
  m.dbus = bus_name(*row);
  m.exe = std::move(command->first);
  m.args = std::move(command->second);
  if (row->scheme) m.scheme = std::string(*row->scheme);
  return m;
}

std::string manifest_to_json(const Manifest& m) {
  nlohmann::ordered_json out;
  out["v"] = m.v;
  out["app"] = m.app;
  out["version"] = m.version;
  out["actions"] = m.actions;
  if (m.dbus) out["dbus"] = *m.dbus;
  if (m.pipe) out["pipe"] = *m.pipe;
  out["exe"] = m.exe;
  if (!m.args.empty()) out["args"] = m.args;
  if (m.scheme) out["scheme"] = *m.scheme;
  // Invalid UTF-8 cannot be written as JSON; it becomes U+FFFD rather than
  // making the manifest unwritable.
  return out.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Result<fs::path> write_manifest(const Manifest& m) {
  const auto base = link_dir();
  if (!base) return tl::unexpected(Error::io("sin carpeta de datos"));
  const fs::path folder = *base / "apps";
  // The id becomes a file name: only the table's ids may.
  if (!app_by_id(m.app)) return tl::unexpected(Error::unknown_app(m.app));
  // Written only where it would be read: into folders that are ours alone.
  for (const fs::path& dir : {*base, folder}) {
    if (auto made = make_trusted_folder(dir); !made) return tl::unexpected(std::move(made.error()));
  }
  const fs::path temporary = folder / fmt::format(".{}.json.{}", m.app, ::getpid());
  const fs::path target = folder / fmt::format("{}.json", m.app);
  // A leftover of an earlier run with our pid goes first; the new file is
  // then made exclusively and never through a link planted in its place.
  std::error_code error;
  fs::remove(temporary, error);
  if (auto written = write_file(temporary, manifest_to_json(m), Creation::exclusive, 0644); !written)
    return tl::unexpected(std::move(written.error()));
  fs::rename(temporary, target, error);
  if (error) return tl::unexpected(Error::from_io(error));
  return target;
}

Result<Manifest> read_manifest(const fs::path& path) {
  auto bytes = read_trusted(path, kMaxManifestBytes);
  if (!bytes) return tl::unexpected(std::move(bytes.error()));
  auto m = decode(*bytes);
  if (!m) return tl::unexpected(Error::bad_json(std::move(m.error())));
  if (m->v != 1) return tl::unexpected(Error::unsupported_version(m->v));
  if (!app_by_id(m->app)) return tl::unexpected(Error::unknown_app(m->app));
  const std::string stem = path.stem().native();
  if (!utf8::is_valid(stem) || stem != m->app)
    return tl::unexpected(Error::bad_json("el nombre del fichero no es el de la app"));
  return std::move(*m);
}

std::vector<Manifest> scan_manifests(const fs::path& folder) {
  std::vector<Manifest> kept;
  if (!trusted_folder(folder)) return kept;
  std::error_code error;
  fs::directory_iterator it(folder, error);
  if (error) return kept;
  for (const fs::directory_iterator end; it != end; it.increment(error)) {
    if (error) break;
    const fs::path& path = it->path();
    // Exactly "json" after the last dot: MAIL.JSON and mail.json.123 are
    // not manifests, and neither is a writer's hidden temporary file.
    if (path.extension() != ".json") continue;
    if (path.stem().native().starts_with('.')) continue;
    auto m = read_manifest(path);
    if (!m || !names_regular_file(m->exe)) continue;
    kept.push_back(std::move(*m));
  }
  std::stable_sort(kept.begin(), kept.end(),
                   [](const Manifest& a, const Manifest& b) { return app_position(a.app) < app_position(b.app); });
  return kept;
}

std::vector<Manifest> installed_manifests() {
  const auto base = trusted_link_dir();
  if (!base) return {};
  return scan_manifests(*base / "apps");
}

std::optional<Manifest> installed_manifest(std::string_view app) {
  for (auto& m : installed_manifests())
    if (m.app == app) return std::move(m);
  return std::nullopt;
}

}  // namespace suite::link
