#include "commands/import_commands.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <system_error>

#include <fmt/format.h>

#include "commands/body.h"
#include "commands/ics_file.h"
#include "commands/errors.h"
#include "records/records.h"
#include "engine/engine.h"
#include "utf8.h"
#include "window/pickers.h"
#include "base/text.h"

namespace commands::transfer {

using body::engine;
using body::failed;

namespace {

using nlohmann::json;

tl::unexpected<std::string> system_error(const std::error_code& ec) { return tl::unexpected(ec.message()); }

// Classifies the text and says the import came in: only the event, no
// agenda refresh or wake-up (nothing of the calendars changed yet).
Answer preview(const Context& ctx, std::string_view text, std::string_view source) {
  auto classified = engine(ctx).import_ics(text, source);
  if (!classified) return failed(classified);
  if (ctx.app.emit) (void)ctx.app.emit("changed", json{{"why", "import"}});
  return import_preview_answer(*classified);
}

// The first `max` code points of UTF-8 text.
std::string first_chars(std::string_view text, std::size_t max) {
  std::size_t at = 0, count = 0;
  while (at < text.size() && count < max) {
    ++at;
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
    ++count;
  }
  return std::string(text.substr(0, at));
}

bool is_palette_ink(std::string_view ink) {
  return std::find(std::begin(kInkPalette), std::end(kInkPalette), ink) != std::end(kInkPalette);
}

}  // namespace

std::string partly_added_text(std::size_t created, std::string_view error) {
  return fmt::format("{}|{}", created, error);
}

std::string export_file_name(std::string_view uid) {
  std::string name;
  for (char c : uid) {
    if (name.size() == 40) break;
    const bool kept = c == '-' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (kept) name += c;
  }
  if (name.empty()) name = "evento";
  return name + ".ics";
}

Answer import_ics_text(const Context& ctx, const Args& args) {
  auto decoded = decode_all(args.text("text"), args.text("source"));
  if (!decoded) return forward_error(decoded);
  const auto& [text, source] = *decoded;
  return preview(ctx, text, source);
}

Answer import_ics_file(const Context& ctx, const Args& args) {
  auto path_text = args.text("path");
  if (!path_text) return forward_error(path_text);
  auto text = ics_file::read_text(std::filesystem::path(*path_text));
  if (!text) return tl::unexpected(std::move(text.error()));
  return preview(ctx, *text, "file");
}

Answer import_add(const Context& ctx, const Args& args) {
  auto decoded = decode_all(args.drafts("drafts"), args.text("calendarId"));
  if (!decoded) return forward_error(decoded);
  auto& [drafts, calendar_id] = *decoded;
  // The source keys beside the drafts: a key is only a name to look up in
  // the engine, never content taken from the page.
  const json given = *args.patch("drafts");
  std::vector<std::string> sources(drafts.size());
  for (std::size_t i = 0; i < drafts.size(); ++i) {
    if (!given[i].is_object()) continue;
    const auto key = given[i].find("source");
    if (key != given[i].end() && key->is_string()) sources[i] = key->get<std::string>();
  }
  Engine::ImportAdded added = engine(ctx).import_add(drafts, sources, calendar_id);
  if (added.error && added.created == 0) return tl::unexpected(error_text(*added.error));
  // What was created is announced and pushed even when a later draft
  // failed: left unannounced it stayed out of view and unsynchronised.
  notify_changed(ctx.app);
  if (added.error) return tl::unexpected(partly_added_text(added.created, error_text(*added.error)));
  return added.created;
}

Answer export_event(const Context& ctx, const Args& args) {
  auto object_id = args.id("objectId");
  if (!object_id) return forward_error(object_id);
  auto object = engine(ctx).object_by_id(*object_id);
  if (!object) return failed(object);
  if (!*object) return tl::unexpected(std::string("no existe"));

  const std::filesystem::path folder = pickers::download_dir();
  const std::filesystem::path target = folder / export_file_name((*object)->uid);
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return system_error(ec);
  // Written aside and moved over: an earlier export of the same event is
  // replaced whole or not at all.
  std::filesystem::path tmp = target;
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out || !(out << (*object)->ics) || !out.flush()) {
      const std::error_code write_error(errno, std::generic_category());
      std::filesystem::remove(tmp, ec);
      return system_error(write_error);
    }
  }
  std::filesystem::rename(tmp, target, ec);
  if (ec) {
    std::error_code ignored;
    std::filesystem::remove(tmp, ignored);
    return system_error(ec);
  }
  return suite::utf8::lossy(target.string());
}

Answer calendar_update(const Context& ctx, const Args& args) {
  auto decoded = decode_all(args.text("id"), args.patch("patch"));
  if (!decoded) return forward_error(decoded);
  const auto& [id, patch] = *decoded;
  Engine& core = engine(ctx);
  auto row = core.calendar_row(id);
  if (!row) return failed(row);
  if (!*row) return tl::unexpected(std::string("no existe"));
  Calendar calendar = std::move(**row);
  if (patch.is_object()) {
    if (auto ink = patch.find("ink"); ink != patch.end() && ink->is_string()) {
      // The page builds CSS custom-property names from the ink: only the
      // palette's own words may be stored.
      const std::string word = ink->get<std::string>();
      if (!is_palette_ink(word)) return tl::unexpected(fmt::format("tinta desconocida: {}", suite::utf8::lossy(word)));
      calendar.ink = word;
    }
    if (auto enabled = patch.find("enabled"); enabled != patch.end() && enabled->is_boolean())
      calendar.enabled = enabled->get<bool>();
    if (auto name = patch.find("name"); name != patch.end() && name->is_string()) {
      const std::string trimmed(text::trim(name->get<std::string>()));
      if (!trimmed.empty()) calendar.name = trimmed;
    }
  }
  if (auto put = core.put_calendar(calendar); !put) return failed(put);
  notify_changed(ctx.app);
  return nullptr;
}

Answer add_local_calendar(const Context& ctx, const Args& args) {
  auto name = args.text("name");
  if (!name) return forward_error(name);
  Engine& core = engine(ctx);
  auto calendars = core.calendars();
  if (!calendars) return failed(calendars);
  const auto local = std::count_if(calendars->begin(), calendars->end(),
                                   [](const Calendar& c) { return c.account_id == kLocalAccountId; });
  // The calendars added besides the built-in one set where the palette is
  // looked at: the first added from "verde", the next from "ambar", and so
  // on round it; an ink another calendar shows already (the built-in one's
  // "verde" among them) is passed over while a free one is left.
  const auto added = std::count_if(calendars->begin(), calendars->end(), [](const Calendar& c) {
    return c.account_id == kLocalAccountId && c.id != kLocalCalendarId;
  });

  // The low 48 bits of the time in nanoseconds; on the rare clash with an
  // existing calendar (two additions in one tick, a clock set back) the
  // next free value, so an addition never replaces a calendar.
  std::uint64_t stamp = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                       std::chrono::system_clock::now().time_since_epoch())
                                                       .count());
  std::string id;
  while (true) {
    id = fmt::format("local:{:012x}", stamp & 0xFFFF'FFFF'FFFFull);
    auto existing = core.calendar_row(id);
    if (!existing) return failed(existing);
    if (!*existing) break;
    ++stamp;
  }

  Calendar calendar;
  calendar.id = id;
  calendar.account_id = std::string(kLocalAccountId);
  calendar.remote_id = id;
  calendar.name = first_chars(text::trim(*name), 80);
  auto ink = core.next_ink(static_cast<std::size_t>(added) + 2);
  if (!ink) return failed(ink);
  calendar.ink = std::move(*ink);
  calendar.readonly = false;
  calendar.enabled = true;
  calendar.is_default = false;
  calendar.sync_state = json::object();
  calendar.position = local;
  if (auto put = core.put_calendar(calendar); !put) return failed(put);
  notify_changed(ctx.app);
  return id;
}

}  // namespace commands::transfer
