// fake_provider.h: a scripted stand-in for the remote calendar services, for
// the engine's tests. The services themselves cannot run here.
//
// A FakeService is the test's side: it holds the script (one queued result
// per call of each asynchronous operation, and functions answering the
// immediate ones) and records every call, in order. Its factory() serves an
// account kind in a ProviderRegistry; every FakeProvider the engine builds
// from it shares the one service, so the test sees the calls of all of them.
// An asynchronous call with nothing scripted fails with SyncError::Other
// naming the operation, so a test never passes on an answer it did not give.
// during() runs a step of the test inside a call, while the engine waits for
// the answer: how a test makes a change while a push is in flight.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "provider/mod.h"

namespace engine_test {

struct FakeCall {
  std::string op;  // "list_calendars", "sync", "put", "delete", "new_remote_id", "instance_remote_id", "respond"
  std::vector<std::string> args;  // the texts of the arguments, in order; an absent value is "-"
  bool operator==(const FakeCall&) const = default;
};

// A stand-in server for the calls nothing is scripted for: what a test
// that runs many synchronisations gives instead of a script.
class FakeServer {
 public:
  virtual ~FakeServer() = default;
  virtual SyncResult<std::vector<RemoteCalendar>> list_calendars() = 0;
  virtual SyncResult<SyncChanges> sync(const std::string& calendar, const nlohmann::json& state,
                                       const KnownEtags& known) = 0;
  virtual SyncResult<PutResult> put(const std::string& calendar, const std::string& remote_id,
                                    const std::optional<std::string>& etag, const std::string& ics, IsNew is_new) = 0;
  virtual SyncResult<void> delete_object(const std::string& calendar, const std::string& remote_id,
                                         const std::optional<std::string>& etag) = 0;
};

class FakeService : public std::enable_shared_from_this<FakeService> {
 public:
  static std::shared_ptr<FakeService> make(std::string kind, OAuthService service);

  void script_list_calendars(SyncResult<std::vector<RemoteCalendar>> r);
  void script_sync(SyncResult<SyncChanges> r);
  void script_put(SyncResult<PutResult> r);
  void script_delete(SyncResult<void> r);
  void script_respond(SyncResult<bool> r);
  // The answers of the immediate operations; none by default.
  void answer_new_remote_id(std::function<std::optional<std::string>(const std::string&, const std::string&)> f);
  void answer_instance_remote_id(std::function<std::optional<std::string>(const std::string&, const When&)> f);
  // Runs `step` inside the next call of `op` ("put", "sync", ...), before
  // that call answers; steps of one op run in the order given.
  void during(std::string op, std::function<void()> step);
  // Answers every list, sync, put and delete that finds nothing scripted.
  // Calls to it are not recorded.
  void serve(std::shared_ptr<FakeServer> server);
  // Makes the factory fail with this error instead of building a provider.
  void fail_construction(CoreError e);

  std::vector<FakeCall> calls() const;
  // The settings of every provider built, in order.
  std::vector<ProviderSettings> builds() const;
  ProviderFactory factory();

 private:
  class Provider;
  FakeService(std::string kind, OAuthService service) : kind_(std::move(kind)), service_(service) {}

  template <class T>
  void queue(std::deque<SyncResult<T>>& queue, SyncResult<T> r);
  template <class T>
  SyncResult<T> next(std::deque<SyncResult<T>>& queue, FakeCall call,
                     const std::function<SyncResult<T>(FakeServer&)>& served = {});
  void note(FakeCall call);

  const std::string kind_;
  const OAuthService service_;
  mutable std::mutex mutex_;  // guards everything below
  std::deque<SyncResult<std::vector<RemoteCalendar>>> lists_;
  std::deque<SyncResult<SyncChanges>> syncs_;
  std::deque<SyncResult<PutResult>> puts_;
  std::deque<SyncResult<void>> deletes_;
  std::deque<SyncResult<bool>> responds_;
  std::function<std::optional<std::string>(const std::string&, const std::string&)> new_remote_id_;
  std::function<std::optional<std::string>(const std::string&, const When&)> instance_remote_id_;
  std::multimap<std::string, std::function<void()>> steps_;  // by op, in order given
  std::optional<CoreError> construction_error_;
  std::shared_ptr<FakeServer> server_;
  std::vector<FakeCall> calls_;
  std::vector<ProviderSettings> builds_;
};

}  // namespace engine_test
