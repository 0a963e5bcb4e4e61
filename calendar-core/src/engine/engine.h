// engine.h: the facade of the calendar core. Commands, the shell's threads,
// the synchronisation loop and the suite link reach the calendar data only
// through an Engine.
//
// One engine exists per process: Engine::open builds it at start-up and the
// application shares it; after that it is changed only through the locks it
// holds. It owns the store, the vault, the two OAuth client configurations
// and one lock per account; providers are built per use from the account's
// row and the vault (provider_for) and dropped by the caller.
//
// Invariants:
//  E1. The account `local` and its calendar `local:personal` exist once an
//      engine is open, so every fallback that names them finds them.
//  E2. A change, its outbox entries and its journal row are written in one
//      store transaction (commit): all of them or none.
//  E3. A journal row or trash item is consumed only together with the whole
//      restore it stands for (undo, trash_restore): a failure part-way leaves
//      it in place and the objects as they were.
//  E4. Objects of the account `local` are stored clean and never queued.
//
// Every method may be called from any thread. The engine has no lock of its
// own besides the account-lock map and the token-lock table, each held only
// to look up an entry.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/core_error.h"
#include "engine/detail.h"
#include "ical/document.h"
#include "ical/draft.h"
#include "engine/import_sources.h"
#include "engine/invitation_list.h"
#include "engine/invites.h"
#include "provider/oauth.h"
#include "provider/mod.h"
#include "engine/reads.h"
#include "store/store.h"
#include "engine/sync_run.h"
#include "engine/text_indexer.h"
#include "ical/tz.h"

namespace secrets {
class Vault;
}

// The built-in account and calendar (E1), and the calendar every fallback uses.
inline constexpr std::string_view kLocalAccountId = "local";
inline constexpr std::string_view kLocalCalendarId = "local:personal";

// The inks of calendars, in palette order; `azul` is the default.
inline constexpr std::string_view kInkPalette[] = {"azul", "indigo", "verde", "ambar", "rojo",
                                                   "magenta", "naranja", "marron", "gris"};

// The OAuth service of an account by its kind: exactly "google" is Google,
// exactly "microsoft" Microsoft, anything else none. The commit rules and
// the series helpers branch on it.
OAuthService oauth_service(const Account& account);

class Engine {
 public:
  // A calendar row together with the row of its account.
  struct CalendarWithAccount {
    Calendar calendar;
    Account account;
  };

  // Opens `calendar.db` in `data_dir` in the system's zone, the vault with
  // the keyring ZENTCAL_KEYRING chooses (a vault that opens Locked is a
  // success), and makes sure the local account and calendar exist. The first
  // failing step ends the opening with its error. `providers` serves the
  // account kinds; tests hand in fakes.
  static Result<std::shared_ptr<Engine>> open(const std::filesystem::path& data_dir,
                                              std::optional<oauth::OAuthConfig> google,
                                              std::optional<oauth::OAuthConfig> microsoft,
                                              ProviderRegistry providers = provider::builtin_registry());

  Engine(const Engine&) = delete;
  ~Engine();
  Engine& operator=(const Engine&) = delete;

  Store& store() const { return *store_; }
  // What the pulls of every run could not take yet (sync_run.h).
  PullRetries& pull_retries() { return pull_retries_; }
  // Returns once the store's word index has taken in what imports and
  // pulls left pending (it does so in the background), or failed to: for
  // benchmarks and tests.
  void wait_for_text_index() { text_indexer_.wait_until_idle(); }
  const std::shared_ptr<secrets::Vault>& vault() const { return vault_; }
  const std::filesystem::path& data_dir() const { return data_dir_; }
  // The default zone: the store's, in which dates and floating times are read.
  const tz::Zone& zone() const { return store_->zone(); }
  // The client configuration of that service; nullptr when this build has
  // none (or for OAuthService::None).
  const oauth::OAuthConfig* oauth_config(OAuthService service) const;

  // ---- read views (the enabled calendars' occurrences; see reads.h) ----

  Result<std::vector<InstanceView>> instances(tz::Instant from, tz::Instant to);
  Result<std::vector<InstanceView>> search(std::string_view query);
  Result<std::vector<DueReminder>> due_reminders(tz::Instant since, tz::Instant now);
  Result<std::string> agenda_ics(int days);
  // The agenda of the suite link: `days` from today's local midnight, at
  // most `limit` items, and the number of invitations still pending.
  Result<LinkAgenda> link_agenda(int days, std::size_t limit);

  // ---- the invitations list (see invitation_list.h) ----

  Result<std::vector<InvitationView>> invitations(bool include_answered);
  std::vector<ConflictView> conflicts(tz::Instant start, tz::Instant end, std::string_view uid);
  Result<void> dismiss_invite(std::string_view id);

  // ---- accounts and calendars ----

  // The stored rows, in the store's order (store.h).
  Result<std::vector<Account>> accounts();
  Result<std::vector<Calendar>> calendars();
  // The row with that id; none when there is none.
  Result<std::optional<Account>> account(std::string_view account_id);
  Result<std::optional<Calendar>> calendar_row(std::string_view calendar_id);
  // Stores the calendar's row as given (its name, ink, flags), adding it
  // when its id is new; an existing calendar keeps its account.
  Result<void> put_calendar(const Calendar& calendar);
  // "calendario {} no existe" for an unknown id, "cuenta {} no existe" when
  // its account row is missing.
  Result<CalendarWithAccount> calendar(std::string_view calendar_id);
  // The setting `default_calendar` when it names a writable calendar (enabled
  // or not), else choose_default_calendar's pick, else `local:personal`.
  Result<std::string> default_calendar();
  // The lock a synchronisation run of the account holds for its whole run;
  // the same one for every call with the same id, for the process's life.
  std::shared_ptr<std::mutex> account_lock(const std::string& account_id);
  // The first palette ink no calendar uses, looking from the palette's
  // entry `from` (modulo 9) onwards and round; when all are used, the ink at
  // (from + number of calendars) modulo 9. A list that cannot be read is its
  // error.
  Result<std::string> next_ink(std::size_t from = 0);
  // A new OAuth token session of a Google or Microsoft account: a copy of
  // the service's configuration, the vault, the entry "acc/{id}/oauth", and
  // the account's one token lock, so that every session of the account
  // refreshes one at a time. "esta compilación no tiene cliente OAuth para
  // {}" for another kind or a service without configuration.
  Result<std::shared_ptr<oauth::OAuthClient>> oauth_client(const Account& account);
  // The token lock every session of the entry takes (oauth::TokenLocks);
  // a sign-in that renews an account's tokens writes under it.
  std::shared_ptr<std::mutex> token_lock(const std::string& token_entry) { return token_locks_.for_entry(token_entry); }
  // A new provider for the account, or nullptr for the account `local`.
  // "tipo de cuenta desconocido: {}" for a kind the engine does not know;
  // "esta compilación no tiene cliente OAuth para {}" for a Google or
  // Microsoft account without its configuration; "esta compilación no tiene
  // proveedor para {}" for a known kind no provider serves in this build.
  Result<std::unique_ptr<Provider>> provider_for(const Account& account);
  // The user's own addresses, lower-cased, sorted, each once: the accounts'
  // e-mails and CalDAV user names that hold "@", and the setting
  // `identities`. Accounts or a setting that cannot be read give that error.
  Result<std::vector<std::string>> my_identities();
  // Removes the account with its calendars, objects and queued pushes, then
  // every vault entry "acc/{id}/...". "el calendario local no se borra".
  Result<void> remove_account(std::string_view account_id);
  // Stores a CalDAV password and clears the account's last error.
  Result<void> set_password(std::string_view account_id, const std::string& password);

  // ---- settings, and changes other processes make ----

  // The stored text of the setting `key`; nullopt when it is unset.
  Result<std::optional<std::string>> setting(std::string_view key);
  // Reads the setting `key` and writes the rows (key, text) `change` makes
  // of its stored text, all in one transaction, so that a second change
  // waits and then builds on this one's result. Nothing is written when the
  // read or `change` fails. The rows are written in order; when one after
  // the first fails, those before it stay written and its error is returned.
  // `change` runs under the store's lock: it only computes, never calls the
  // engine or waits on anything.
  using SettingRows = std::vector<std::pair<std::string, std::string>>;
  Result<void> change_setting(std::string_view key,
                              const std::function<Result<SettingRows>(const std::optional<std::string>&)>& change);
  // The store's "PRAGMA data_version": it changes whenever another process
  // commits to the store.
  Result<std::int64_t> data_version();
  // The number of pushes waiting in the outbox.
  Result<std::int64_t> outbox_count();
  // The pushes waiting, in push order.
  Result<std::vector<OutboxEntry>> outbox();

  // ---- objects ----

  // The stored object with that id; none when there is none.
  Result<std::optional<StoredObject>> object_by_id(std::int64_t object_id);

  // The object's document; for a Google account, the master and every
  // override stored under the object's UID in its calendar, as one document.
  Result<VCalendar> load_object(const StoredObject& object);
  // The stored objects one series rewrite replaces: for a Google account
  // every object with the UID in the calendar, else the object alone.
  Result<std::vector<StoredObject>> series_objects(const StoredObject& object, const Account& account);

  // ---- change recording ----

  // Records one local change in the target calendar: `before` are the stored
  // objects the change replaces or removes (empty for a creation, possibly
  // of another calendar), `after` the new document of the event or series
  // (no events: everything in `before` goes). Writes the objects, queues the
  // pushes of a synchronised account and one journal row labelled `label`
  // (E2); gives the row's id. Fails before writing when the account's
  // provider cannot be built. A before row a push renamed or re-tagged
  // since the caller read it is taken as it is named now.
  Result<std::int64_t> commit(const Calendar& calendar, const Account& account,
                              const std::vector<StoredObject>& before, VCalendar after, std::string_view label);
  // Plays one journal row back; "nada que deshacer" when there is none, or
  // when none of its steps finds anything to act on (E3). A step whose
  // object is no longer under its id writes over the calendar's object of
  // the same event (UID and occurrence), if there is one.
  Result<void> undo(std::int64_t journal_id);
  // Puts a trashed event back through commit, into `local:personal` when its
  // calendar is gone or read-only; "no está en la papelera" (E3). Its text
  // is queued for a synchronised account even when the store holds it
  // already (a failed or conflicting push leaves it there).
  Result<void> trash_restore(std::int64_t trash_id);
  // The trash, newest first.
  Result<std::vector<TrashItem>> trash_items();

  // ---- event editing: drafts, creation, update, moves, deletion, detail ----
  //
  // A draft whose rule or attendees hold a control character is refused
  // before anything is read: those fields reach the stored text raw. A
  // read-only calendar answers the bare token "readonly".

  // Which draft time draft_when builds: an all-day end is stored as the day
  // after the draft's last day.
  enum class Edge : bool { start, end };
  // Whether apply_draft touches DTSTART and DTEND.
  enum class Times : bool { keep, set };

  struct Created {
    std::int64_t journal_id = 0;
    std::int64_t object_id = 0;  // 0 when the new row could not be read back
  };

  // A draft time as an event value: a date for an all-day draft, UTC for the
  // tzid "UTC" (exactly), else zoned in the tzid's zone under its database
  // name, the default zone standing in for a missing or unknown tzid.
  When draft_when(const EventDraft& draft, tz::WallTime at, Edge edge) const;
  // Copies the draft into the event: texts, times (Times::set; a time the
  // event already shows keeps the form it is written in), the start-relative
  // alarms (EMAIL, end-relative and absolute alarms stay), attendees (known
  // addresses keep their row), TRANSP; renews DTSTAMP and LAST-MODIFIED and
  // raises SEQUENCE.
  void apply_draft(Event& event, const EventDraft& draft, Times times) const;
  // A new event from the draft in its calendar, journalled "create". Once
  // the change is recorded it is the result, even when its row cannot be
  // read back for its id.
  Result<Created> create_event(const EventDraft& draft);

  // One part of a change that commit_parts records with others.
  struct ChangePart {
    Calendar calendar;
    Account account;
    std::vector<StoredObject> before;
    VCalendar after;
  };
  // Several commits as one change: one transaction and one journal row with
  // every part's entries, so one undo restores the state before all of them
  // (a move: the copy and the removal; a split: the cut series and the new).
  Result<std::int64_t> commit_parts(std::vector<ChangePart> parts, std::string_view label);

  // Applies the draft to the stored event, to one occurrence (`this`), to it
  // and the later ones (`following`: the series is cut there and a new one
  // starts, both under one journal row) or to the whole series (`all`).
  // A new calendarId moves a single event or a whole series. "evento no
  // encontrado", "vacío", "readonly". Journalled "update" ("move").
  Result<std::int64_t> update_event(std::int64_t object_id, const std::optional<When>& rid, Scope scope,
                                    const EventDraft& draft);

  // Removes one occurrence (`this`: an EXDATE), the occurrences from rid on
  // (`following`: the rule ends before it), or the whole object (`all`,
  // also without rid or for a single event: a copy goes to the trash first).
  // A whole Microsoft series is removed occurrence by occurrence and
  // journalled "delete-series" without entries. Journalled "delete".
  Result<std::int64_t> delete_event(std::int64_t object_id, const std::optional<When>& rid, Scope scope);

  // The event or occurrence as the editor shows it; reads only. "evento no
  // encontrado", "evento vacío".
  Result<EventDetail> event_detail(std::int64_t object_id, const std::optional<When>& rid);
  // The draft of a document's master (else its first event) for an import
  // preview: no attendees, an unknown TZID named by the default zone. None
  // for a document without events.
  std::optional<EventDraft> draft_of_event(std::string_view calendar_id, const VCalendar& document) const;
  // ---- synchronisation and new remote accounts (sync_run.cpp, engine_accounts_add.cpp) ----

  // One run of the account: push its outbox, reconcile its calendar list,
  // pull its enabled calendars; under the account's lock and `sync.lock`
  // (waited for in 200 ms steps, "busy" after 120 s). Never fails: every
  // failure is in the report and, past the vault and lock checks, on the
  // account row (last sync time, or last error "auth", "offline", "other").
  SyncReport sync_account(const std::string& account_id, const SyncClock& clock = SyncClock::system());
  // A run of every account but `local`, one after the other, by position.
  // An unreadable account list gives no reports.
  std::vector<SyncReport> sync_all(const SyncClock& clock = SyncClock::system());
  // Whether every remote account synchronised without error less than
  // `max_age_s` seconds before `now_s`. An unreadable account list answers
  // false, so a failing store never silences the timer.
  bool recently_synced(std::int64_t max_age_s, std::int64_t now_s);
  // The text to store for a pulled Google override: with the UID of its
  // series object when the calendar holds it, else `ics` unchanged.
  std::string relink_google_override(std::string_view calendar_id, std::string_view remote_id, std::string ics);
  // Saves a remote account once `provider` lists at least one calendar
  // ("no_calendars" otherwise, nothing written): the secret first, then the
  // account after all others, then each listed calendar "{id}:{i}" with an
  // ink of its own. The provider's error, the vault's (a locked vault with
  // a secret: no account row) or the store's is returned. No sync is run.
  Result<Account> add_account(std::unique_ptr<Provider> provider, const std::string& kind, const std::string& name,
                              const std::string& email, const nlohmann::json& config,
                              const std::optional<AccountSecret>& secret);
  // ---- imports and answers to invitations (engine_import.cpp, engine_respond.cpp) ----

  // Classifies an iCalendar text: a CANCEL marks the stored invitations of
  // its UID "cancelled"; a REPLY is only recognised; a REQUEST, or a text
  // waiting for the user's answer, is stored as an invitation (once per UID
  // and start, keeping the state and answer it had); anything else gives
  // drafts for the default calendar. Not iCalendar: "el fichero no es un
  // calendario" around the reader's error.
  Result<ImportPreview> import_ics(std::string_view text, std::string_view source);
  // The same, for a text the caller hands over: it is let go as soon as
  // the events are read (only an invitation keeps it to the end), so a
  // large file is not held beside the preview made from it.
  Result<ImportPreview> import_ics_owned(std::string text, std::string_view source);

  // How far an import got: the objects created, and the failure that
  // stopped it (none when every item was created).
  struct ImportAdded {
    std::size_t created = 0;
    std::optional<CoreError> error;
  };
  // Creates the drafts of an import preview, as the page hands them back,
  // in order in `calendar_id`, each with a journal row of its own
  // ("create"), all in one store transaction. sources[i] is the key of the
  // source object draft i was made from (ImportPreview::sources); an empty
  // or missing key names none. A draft whose source is kept and that the
  // user left as previewed becomes its whole source object; a changed one
  // the source with only the changes applied; one without a kept source is
  // created from the draft. The UID is kept unless the calendar already
  // holds it. The first failure stops the import: the drafts before it stay
  // created, the later ones are not tried.
  ImportAdded import_add(std::span<const EventDraft> drafts, std::span<const std::string> sources,
                         std::string_view calendar_id);
  // Answers an entry of the invitations list: "obj:{object id}:{recurrence
  // text}" goes to respond_event (the target is not used), "inv:{id}" or a
  // bare id to respond_invite.
  Result<RespondOutcome> respond(std::string_view id, PartStat answer, const std::optional<std::string>& comment,
                                 const std::optional<std::string>& target_calendar);
  // Answers a stored event: through a Microsoft account's service when it
  // takes the answer, else by writing the user's PARTSTAT (one override
  // when the recurrence id names one) and committing it as "respond".
  // "evento no encontrado"; "readonly" for a read-only calendar.
  Result<RespondOutcome> respond_event(std::int64_t object_id, const std::optional<When>& recurrence_id,
                                       PartStat answer, const std::optional<std::string>& comment);
  // Answers a stored invitation with an iTIP REPLY and, unless declined,
  // copies its event into the target (else the default) calendar; through
  // respond_event when the UID is stored already. "invitación no
  // encontrada"; "readonly" for a read-only target.
  Result<RespondOutcome> respond_invite(std::string_view invite_id, PartStat answer,
                                        const std::optional<std::string>& comment,
                                        const std::optional<std::string>& target_calendar);

 private:
  // import_ics; `owned`, when given, holds the text and is emptied once
  // nothing needs the text any more.
  Result<ImportPreview> classify_import(std::string_view text, std::string_view source, std::string* owned);
  Engine(std::optional<oauth::OAuthConfig> google, std::optional<oauth::OAuthConfig> microsoft,
         std::filesystem::path data_dir, std::shared_ptr<Store> store, std::shared_ptr<secrets::Vault> vault,
         ProviderRegistry providers);

  Result<void> ensure_local();
  // The new event of a draft, as create_event stores it: a new UID, the
  // draft's fields, and the account as organizer when it has attendees.
  Event event_from_draft(const EventDraft& draft, const Account& account) const;
  // The object kept under an import draft's source key, with the fields
  // `wanted` changes against its previewed draft applied; an empty
  // document when no source is kept under the key.
  VCalendar source_document(std::string_view key, const EventDraft& wanted) const;
  // The inputs of an OAuth account's token session with a new session of
  // its own, or the error that the build has no client for its kind.
  Result<ProviderSettings::OAuth> oauth_inputs(const Account& account);
  // The answer to a stored invitation whose event the store already holds
  // as `copy`: when the invitation is a later revision (higher SEQUENCE),
  // the copy takes its content with the user's answer, journalled
  // "respond", and the invitation is marked answered; none when it is not
  // one (the caller answers the copy as it is).
  Result<std::optional<RespondOutcome>> answer_revision(const StoredObject& copy, VCalendar invitation,
                                                        const std::string& address, PartStat answer,
                                                        const std::string& invite_id, const std::string& answer_text);
  // What a write of the very text already stored does: nothing (an edit
  // that changed nothing), or store it dirty and queue its push (a restore,
  // whose text the server has not taken, or it would not be in the trash).
  enum class SameText : bool { skip, push };
  // commit's body, inside a transaction the caller holds, with the provider
  // already built (nullptr for `local`). `after_text`, when given, is what
  // ical::write_vcalendar(after) gives, written by the caller beforehand.
  Result<std::int64_t> record(Provider* provider, const Calendar& calendar, const Account& account,
                              const std::vector<StoredObject>& before, VCalendar after, std::string_view label,
                              SameText same_text = SameText::skip,
                              std::optional<std::string> after_text = std::nullopt);

  const std::optional<oauth::OAuthConfig> google_;
  const std::optional<oauth::OAuthConfig> microsoft_;
  const std::filesystem::path data_dir_;
  const std::shared_ptr<Store> store_;
  const std::shared_ptr<secrets::Vault> vault_;
  const ProviderRegistry providers_;
  // The window records the read views keep between calls (listing_cache.h);
  // shared by every thread, behind its own lock.
  const std::shared_ptr<reads::ListingCache> listings_;
  // The source objects of the import previews' drafts (import_ics, import_add).
  ImportSources import_sources_;

  // One token lock per account's token entry, for every session built here.
  oauth::TokenLocks token_locks_;

  PullRetries pull_retries_;

  std::mutex locks_mutex_;  // guards account_locks_ for one lookup at a time
  std::map<std::string, std::shared_ptr<std::mutex>, std::less<>> account_locks_;

  // Takes the rows a batch (an import, a pull) left pending into the
  // store's word index, in the background.
  // Declared after store_, so it stops before the store can go.
  TextIndexer text_indexer_;
};
