// engine_import.cpp: classifying an imported iCalendar text (import_ics).
//
// A text is one of four things, decided by its method and the user's place
// in it: a cancellation (marks the stored invitations of its UID), a reply
// (only recognised), an invitation (kept in the invitations table until the
// user answers) or plain events (drafts for the import preview, created
// later through the editing path). Deciding reads only the parsed document
// and the identities; the one write is the invitation row or the state of
// the cancelled ones.
#include "engine/engine.h"

#include <algorithm>
#include <chrono>

#include "base/parallel.h"
#include "engine/engine_internal.h"
#include "engine/import_reader.h"
#include "engine/invites.h"
#include "ical/itip.h"
#include "base/log.h"
#include "ical/model.h"

namespace {

// The parts of an import are read kGroupsAStep UIDs at a time, on up to
// kImportThreads threads, one more per kGroupsPerThread UIDs.
constexpr std::size_t kGroupsAStep = 512;
constexpr std::size_t kGroupsPerThread = 64;
constexpr std::size_t kImportThreads = 4;

// The event a document stands for: its master, else its first event.
const Event* lead_event(const VCalendar& document) {
  if (const Event* master = model::master_of(document.events)) return master;
  return document.events.empty() ? nullptr : &document.events.front();
}

ImportPreview counted(std::string kind, std::size_t events) {
  ImportPreview p;
  p.kind = std::move(kind);
  p.count = events;
  return p;
}

// What an import left out, said once in the log (the preview says it to
// the user).
void report(const ImportPreview& p) {
  if (p.setAside == 0 && p.damaged.empty()) return;
  std::string damage;
  for (const std::string& d : p.damaged) damage += (damage.empty() ? "" : "; ") + d;
  zlog::module("zentcal_core::engine")
      ->warn("importación: {} VEVENT apartados por UID repetido; fichero dañado: {}", p.setAside,
             damage.empty() ? "no" : damage);
}

}  // namespace

Result<ImportPreview> Engine::import_ics(std::string_view text, std::string_view source) {
  return classify_import(text, source, nullptr);
}

Result<ImportPreview> Engine::import_ics_owned(std::string text, std::string_view source) {
  return classify_import(text, source, &text);
}

Result<ImportPreview> Engine::classify_import(std::string_view text, std::string_view source, std::string* owned) {
  // A damaged file still gives what is complete in it; the preview says
  // what was skipped. Read one VEVENT at a time: a large file of plain
  // events is never held as one document.
  auto read = ImportReader::read(text);
  if (!read)
    return tl::unexpected(CoreError::context("el fichero no es un calendario", CoreError::from(std::move(read.error()))));
  ImportReader& reader = *read;
  // Classified first; what the reading repaired is added to any kind.
  auto preview = [&]() -> Result<ImportPreview> {
    auto my_ids = my_identities();
    if (!my_ids) return forward_error(my_ids);
    const std::vector<std::string>& identities = *my_ids;
    const ItipMethod method = reader.method_kind();

    // A cancellation marks what is kept of its event; events already in
    // calendars stay where they are.
    if (method == ItipMethod::Cancel) {
      const std::string& uid = reader.first_uid();
      auto kept = store_->invites();
      if (!kept) return forward_error(kept);
      for (Invite& invite : *kept) {
        if (invite.uid != uid) continue;
        invite.state = "cancelled";
        if (auto put = store_->put_invite(invite); !put) return forward_error(put);
      }
      return counted("cancel", reader.event_count());
    }
    // Someone's answer to the user's own event: nothing to keep.
    if (method == ItipMethod::Reply) return counted("reply", reader.event_count());

    // A REQUEST is an invitation even when the user organised it (a copy
    // that came back); a PUBLISH only when it waits for the user's answer.
    if (method == ItipMethod::Request || itip::is_invitation_for(reader.lead(), identities)) {
      // The invitation keeps the whole text as one document.
      auto parsed = ical::parse_calendar_recovering(text);
      if (!parsed)
        return tl::unexpected(CoreError::context("el fichero no es un calendario", CoreError::from(std::move(parsed.error()))));
      const VCalendar& document = parsed->document;
      const Event* lead = lead_event(document);
      const std::string uid = document.events.empty() ? std::string() : document.events.front().uid;
      Invite invite;
      invite.id = invites::invite_id(uid, lead ? lead->start.ical_value() : std::string());
      invite.uid = uid;
      invite.ics = ical::write_vcalendar(document);
      invite.source = std::string(source);
      invite.received = engine_detail::now_utc().time_since_epoch().count();
      auto kept = store_->invites();
      if (!kept) return forward_error(kept);
      // The same invitation received again keeps what the user made of it:
      // its state and, once answered, the answer (a state "responded" without
      // the answer would show the invitation as answered with no answer).
      for (const Invite& old : *kept) {
        if (old.id != invite.id) continue;
        invite.state = old.state;
        invite.responded = old.responded;
      }
      if (auto put = store_->put_invite(invite); !put) return forward_error(put);
      ImportPreview p;
      p.kind = "invite";
      p.inviteId = invite.id;
      p.count = 1;
      return p;
    }

    // Plain events: the reader holds all that is left to read.
    if (owned) std::string().swap(*owned);
    auto calendar_id = default_calendar();
    if (!calendar_id) return forward_error(calendar_id);
    ImportPreview p;
    p.kind = "events";
    // Sized once: grown by doubling, a large preview would hold its old and
    // new arrays together.
    p.events.reserve(reader.group_count());
    p.sources.reserve(reader.group_count());
    // A few hundred UIDs' parts at a time, read and written as text on a
    // few threads, each gone once kept: a large file's model is never held
    // whole. The preview lists them in the file's order all the same. The
    // texts are kept (copied) by this thread, in the memory the file's
    // texts just left: kept by the readers, they would lie beside it, in
    // the readers' own heaps.
    struct Offered {
      std::vector<std::pair<EventDraft, std::string>> drafts;  // with their parts' texts
      std::size_t set_aside = 0;
    };
    std::vector<Offered> offered;
    for (std::size_t first = 0; first < reader.group_count(); first += kGroupsAStep) {
      const std::size_t n = std::min(kGroupsAStep, reader.group_count() - first);
      offered.assign(n, Offered());
      parallel::for_each_index(n, kGroupsPerThread, kImportThreads, [&](std::size_t i) {
        VCalendar::Split split = reader.take_group(first + i);
        offered[i].set_aside = split.set_aside;
        for (VCalendar& part : split.parts) {
          auto draft = draft_of_event(*calendar_id, part);
          if (!draft) continue;
          offered[i].drafts.emplace_back(std::move(*draft), ImportSources::text_of(part));
        }
      });
      for (Offered& group : offered) {
        p.setAside += group.set_aside;
        for (auto& [draft, text] : group.drafts) {
          p.events.push_back(std::move(draft));
          // What the import creates is this object, whole: kept here, not trusted from the page.
          p.sources.push_back(import_sources_.keep(text));
        }
      }
    }
    p.count = p.events.size();
    return p;
  }();
  if (!preview) return preview;
  preview->damaged = reader.damage();
  report(*preview);
  return preview;
}
