/*
 * Turns waiting records into JSON text and back, and moves that text between memory and disk.
 * Writing goes through outbox_text and reading through parse_outbox, which hands each array entry
 * to read_record. None of these functions takes the lock itself, so a caller holding outbox_lock()
 * can use them without blocking on itself.
 */
#include "suggest/outbox.h"

#include <fstream>
#include <sstream>
#include <system_error>

#include "base/private_dir.h"
#include "base/strict_json.h"
#include "utf8.h"

namespace suggest {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

std::mutex g_outbox_lock;  // OUTBOX_LOCK, handed out by outbox_lock()

// Null both for a missing key and for a value that is not text. The pointer leads into `object`,
// so it is good only while that object lives unchanged.
const std::string* text_of(const json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

std::optional<Pending> read_record(const json& object) {
  if (!object.is_object()) return std::nullopt;
  Pending p;
  // Pairs each required key with the field it fills. A failure halfway returns none, so a partly
  // filled record never leaves the function.
  const std::pair<const char*, std::string*> texts[] = {{"id", &p.id},         {"tipo", &p.tipo},
                                                         {"version", &p.version}, {"texto", &p.texto},
                                                         {"idioma", &p.idioma}, {"so", &p.so}};
  for (auto [key, field] : texts) {
    const std::string* value = text_of(object, key);
    if (!value) return std::nullopt;
    *field = *value;
  }
  const auto at = object.find("at");
  // The sign is tested before the conversion: -1 read as unsigned would become
  // 18446744073709551615. 0 is accepted; 1.0 is a floating-point number and is refused.
  if (at == object.end() || !at->is_number_integer() || (!at->is_number_unsigned() && at->get<std::int64_t>() < 0))
    return std::nullopt;
  p.at = at->get<std::uint64_t>();
  if (const auto correo = object.find("correo"); correo != object.end() && !correo->is_null()) {
    if (!correo->is_string()) return std::nullopt;
    p.correo = correo->get<std::string>();
  }
  // Unlike `correo`, a null here is refused.
  if (const auto prueba = object.find("prueba"); prueba != object.end()) {
    if (!prueba->is_boolean()) return std::nullopt;
    p.prueba = prueba->get<bool>();
  }
  return p;
}

}  // namespace

std::mutex& outbox_lock() { return g_outbox_lock; }

std::filesystem::path outbox_path(const std::filesystem::path& data_dir) {
  return data_dir / "suggestions" / "outbox.json";
}

std::string outbox_text(const std::vector<Pending>& records) {
  // An ordered_json keeps the keys as inserted below; plain json would sort them.
  ordered_json list = ordered_json::array();
  for (const Pending& p : records) {
    ordered_json o;
    o["id"] = p.id;
    o["tipo"] = p.tipo;
    o["version"] = p.version;
    o["texto"] = p.texto;
    if (p.correo) o["correo"] = *p.correo;
    o["idioma"] = p.idioma;
    o["so"] = p.so;
    o["prueba"] = p.prueba;
    o["at"] = p.at;
    list.push_back(std::move(o));
  }
  // Throws when a text is not UTF-8. write_outbox builds this text before it starts replacing the
  // file, so the old list survives that.
  return list.dump(2);
}

std::optional<std::vector<Pending>> parse_outbox(std::string_view text) {
  if (!suite::utf8::is_valid(text)) return std::nullopt;
  auto value = strict_json::parse(text);  // refuses a key given twice
  if (!value || !value->is_array()) return std::nullopt;
  std::vector<Pending> records;
  // Queue order is kept. "[]" gives an empty list, which is distinct from the none of a refused
  // text.
  for (const json& entry : *value) {
    auto record = read_record(entry);
    if (!record) return std::nullopt;
    records.push_back(std::move(*record));
  }
  return records;
}

std::vector<Pending> read_outbox(const std::filesystem::path& data_dir) {
  std::ifstream in(outbox_path(data_dir), std::ios::binary);
  if (!in) return {};
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (in.bad()) return {};
  // An unreadable file counts as an empty outbox: the next write replaces it.
  return parse_outbox(bytes.str()).value_or(std::vector<Pending>{});
}

tl::expected<void, std::string> write_outbox(const std::filesystem::path& data_dir,
                                             const std::vector<Pending>& records) {
  const auto target = outbox_path(data_dir);
  // Returns before the folder step, so clearing an outbox that never existed creates no folder.
  if (records.empty()) {
    std::error_code ignored;  // a file already gone is what was asked for
    std::filesystem::remove(target, ignored);
    return {};
  }
  // The folder is the user's alone, like the data folder around it.
  if (auto made = create_private_folders(target.parent_path()); !made)
    return tl::unexpected(made.error().full_text());
  // The temporary file sits beside the target because a rename replaces in one step only within
  // one file system. Its name is fixed, so two writers at once would share it; the outbox lock
  // keeps them apart.
  if (auto written = replace_private_file(target, target.parent_path() / "outbox.tmp", outbox_text(records));
      !written)
    return tl::unexpected(written.error().full_text());
  return {};
}

}  // namespace suggest
