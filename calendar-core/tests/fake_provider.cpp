/*
 * Answers the engine's provider calls from a test's script and records them. The factory builds
 * thin providers that share one service; each turns its arguments into texts and hands them to
 * next(), which runs a pending step, then answers from the served server or the queued results.
 * The two immediate operations go through note() and a function set by the test instead. One mutex
 * guards the shared state, and it is released while steps and the server run because they may call
 * back in.
 */
#include "fake_provider.h"

#include <fmt/format.h>

namespace engine_test {
namespace {

std::string or_dash(const std::optional<std::string>& s) { return s ? *s : "-"; }

}  // namespace

class FakeService::Provider final : public ::Provider {
 public:
  explicit Provider(std::shared_ptr<FakeService> service) : service_(std::move(service)) {}

  // Fastmail and iCloud accounts report the protocol they are reached by; other kinds are returned
  // unchanged.
  std::string kind() const override { return service_->kind_ == "fastmail" || service_->kind_ == "icloud" ? "caldav" : service_->kind_; }
  OAuthService oauth_service() const override { return service_->service_; }

  SyncResult<std::vector<RemoteCalendar>> list_calendars() override {
    // The result type is written out because a lambda gives the compiler nothing to deduce it
    // from. The lambdas of the longer calls can capture by reference, since next() runs them
    // before it returns.
    return service_->next<std::vector<RemoteCalendar>>(service_->lists_, {"list_calendars", {}},
                                                       [](FakeServer& s) { return s.list_calendars(); });
  }
  SyncResult<SyncChanges> sync(const std::string& calendar, const nlohmann::json& state,
                               const KnownEtags& known) override {
    std::vector<std::string> args = {calendar, state.dump()};
    // One text per known object, such as id=etag, after the calendar and the state. Tests compare
    // these texts exactly.
    for (const auto& [id, etag] : known) args.push_back(id + "=" + or_dash(etag));
    return service_->next<SyncChanges>(service_->syncs_, {"sync", std::move(args)},
                                       [&](FakeServer& s) { return s.sync(calendar, state, known); });
  }
  SyncResult<PutResult> put(const std::string& calendar, const std::string& remote_id,
                            const std::optional<std::string>& etag, const std::string& ics, IsNew is_new) override {
    return service_->next<PutResult>(
        service_->puts_, {"put", {calendar, remote_id, or_dash(etag), ics, is_new == IsNew::yes ? "new" : "old"}},
        [&](FakeServer& s) { return s.put(calendar, remote_id, etag, ics, is_new); });
  }
  SyncResult<void> delete_object(const std::string& calendar, const std::string& remote_id,
                                 const std::optional<std::string>& etag) override {
    return service_->next<void>(service_->deletes_, {"delete", {calendar, remote_id, or_dash(etag)}},
                                [&](FakeServer& s) { return s.delete_object(calendar, remote_id, etag); });
  }
  std::optional<std::string> new_remote_id(const std::string& calendar, const std::string& uid) override {
    // note() takes the mutex itself, so it has to finish before the lock below; the mutex is not
    // recursive. The answer function runs with the lock held and must not call back into the
    // service.
    service_->note({"new_remote_id", {calendar, uid}});
    std::scoped_lock lock(service_->mutex_);
    return service_->new_remote_id_ ? service_->new_remote_id_(calendar, uid) : std::nullopt;
  }
  std::optional<std::string> instance_remote_id(const std::string& series, const When& recurrence_id) override {
    service_->note({"instance_remote_id", {series, recurrence_id.ical_value()}});
    std::scoped_lock lock(service_->mutex_);
    return service_->instance_remote_id_ ? service_->instance_remote_id_(series, recurrence_id) : std::nullopt;
  }
  SyncResult<bool> respond(const std::string& calendar, const std::string& remote_id, PartStat answer,
                           const std::string& comment) override {
    // No server function is passed, so an answer to an invitation always has to be scripted, even
    // when a server is set.
    return service_->next(service_->responds_,
                          {"respond", {calendar, remote_id, std::string(model::partstat_text(answer)), comment}});
  }

 private:
  std::shared_ptr<FakeService> service_;
};

std::shared_ptr<FakeService> FakeService::make(std::string kind, OAuthService service) {
  // The constructor is private, which rules out make_shared. The service must be owned by a
  // shared_ptr for shared_from_this() in factory() to work.
  return std::shared_ptr<FakeService>(new FakeService(std::move(kind), service));
}

// Whether the server answers is settled before the step runs, but the queue is looked at again
// afterwards. Without a server, a step can therefore script the answer to the very call it runs
// in.
template <class T>
SyncResult<T> FakeService::next(std::deque<SyncResult<T>>& queue, FakeCall call,
                                const std::function<SyncResult<T>(FakeServer&)>& served) {
  std::function<void()> step;
  std::shared_ptr<FakeServer> server;
  {
    std::scoped_lock lock(mutex_);
    // Equal keys keep their insertion order: the first is the oldest.
    if (auto it = steps_.lower_bound(call.op); it != steps_.end() && it->first == call.op) {
      step = std::move(it->second);
      // Removed before it runs, so a step happens once and a nested call of the same operation
      // finds the next one.
      steps_.erase(it);
    }
    if (queue.empty() && served) server = server_;
  }
  // Outside the lock: the step may well call the engine, which builds providers.
  if (step) step();
  if (server) return served(*server);
  std::scoped_lock lock(mutex_);
  // Copied first because the call is moved into the record on the next line and the error text
  // still needs the name.
  std::string op = call.op;
  // Recorded after the step, so calls made from inside it come earlier in the list. A call that
  // finds no script is recorded too.
  calls_.push_back(std::move(call));
  if (queue.empty()) return tl::unexpected(SyncError::other(fmt::format("sin guion: {}", op)));
  SyncResult<T> r = std::move(queue.front());
  queue.pop_front();
  return r;
}

void FakeService::note(FakeCall call) {
  std::scoped_lock lock(mutex_);
  calls_.push_back(std::move(call));
}

template <class T>
void FakeService::queue(std::deque<SyncResult<T>>& queue, SyncResult<T> r) {
  std::scoped_lock lock(mutex_);
  queue.push_back(std::move(r));
}

void FakeService::script_list_calendars(SyncResult<std::vector<RemoteCalendar>> r) { queue(lists_, std::move(r)); }
void FakeService::script_sync(SyncResult<SyncChanges> r) { queue(syncs_, std::move(r)); }
void FakeService::script_put(SyncResult<PutResult> r) { queue(puts_, std::move(r)); }
void FakeService::script_delete(SyncResult<void> r) { queue(deletes_, std::move(r)); }
void FakeService::script_respond(SyncResult<bool> r) { queue(responds_, std::move(r)); }
void FakeService::answer_new_remote_id(
    std::function<std::optional<std::string>(const std::string&, const std::string&)> f) {
  std::scoped_lock lock(mutex_);
  new_remote_id_ = std::move(f);
}
void FakeService::answer_instance_remote_id(
    std::function<std::optional<std::string>(const std::string&, const When&)> f) {
  std::scoped_lock lock(mutex_);
  instance_remote_id_ = std::move(f);
}
void FakeService::during(std::string op, std::function<void()> step) {
  std::scoped_lock lock(mutex_);
  // A multimap puts a new element after those with an equal key, which keeps the order next()
  // relies on.
  steps_.emplace(std::move(op), std::move(step));
}
void FakeService::serve(std::shared_ptr<FakeServer> server) {
  std::scoped_lock lock(mutex_);
  server_ = std::move(server);
}
void FakeService::fail_construction(CoreError e) {
  std::scoped_lock lock(mutex_);
  construction_error_ = std::move(e);
}

std::vector<FakeCall> FakeService::calls() const {
  std::scoped_lock lock(mutex_);
  return calls_;
}

std::vector<ProviderSettings> FakeService::builds() const {
  std::scoped_lock lock(mutex_);
  return builds_;
}

ProviderFactory FakeService::factory() {
  // The captured pointer keeps the service alive as long as the factory exists, and each provider
  // holds its own.
  return [self = shared_from_this()](const ProviderSettings& settings) -> Result<std::unique_ptr<::Provider>> {
    std::scoped_lock lock(self->mutex_);
    // Noted before the error check, so builds() also counts attempts that fail.
    self->builds_.push_back(settings);
    // The error is copied and stays set, so later builds fail in the same way.
    if (self->construction_error_) return tl::unexpected(*self->construction_error_);
    return std::make_unique<Provider>(self);
  };
}

}  // namespace engine_test
