// The suggestion client against a stand-in of the service on 127.0.0.1
// (cpp-httplib) that takes suggestions, refuses them, asks to be tried
// later, stalls, or is not there at all; the outbox in a temporary data
// folder; and the two commands as the page calls them.
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands_fixture.h"
#include "env_scope.h"
#include "http_stand_in.h"
#include "suggest/outbox.h"
#include "suggest/suggest.h"
#include "temp_dir.h"

namespace {

using nlohmann::json;
using suggest::Pending;
using suggest::SuggestReq;

// Drives sending, queueing and resending end to end. The fixture points ZENT_SUGGEST_URL at a
// Service on a loopback port and hands send_or_queue or flush_outbox a Sender, either the real
// post_blocking or a variant of it; a test then compares the answer, the bodies that arrived and
// the records left in the outbox. The handler runs on the server's threads, so it shares the
// recorded data with the test under one mutex. The address is read from the environment, so a new
// Service needs the variable set again.
constexpr const char* kPath = "/api/app/v1/sugerencias";

// The service: answers each post with the next status of `statuses` (the
// last one repeats), or holds it until the test ends when `stall` is set.
// Records every body and the headers that matter.
class Service {
 public:
  Service() {
    stand_in_.server().Post(kPath, [this](const httplib::Request& req, httplib::Response& res) {
      // The lock is held for the whole answer, except during the wait, which gives it up so that
      // the test and the destructor can take it.
      std::unique_lock lock(mutex_);
      bodies_.push_back(json::parse(req.body));
      agent_ = req.get_header_value("User-Agent");
      type_ = req.get_header_value("Content-Type");
      if (stall_) {
        released_cv_.wait(lock, [this] { return released_; });
        return;
      }
      // With {201, 503, 201} the first post gets 201, the second 503, and the last entry then
      // serves all further posts. The list must not be empty, because back() reads its last entry.
      const int status = statuses_.size() > 1 ? statuses_.front() : statuses_.back();
      if (statuses_.size() > 1) statuses_.erase(statuses_.begin());
      res.status = status;
      res.set_content(R"({"ok":true})", "application/json");
    });
  }
  // Sets the flag under the lock, so a handler that has just found it false is already asleep when
  // the notification comes and cannot miss it.
  ~Service() {
    {
      std::scoped_lock lock(mutex_);
      released_ = true;
    }
    released_cv_.notify_all();
  }

  std::string url() const { return stand_in_.base() + kPath; }
  void answer(std::vector<int> statuses) {
    std::scoped_lock lock(mutex_);
    statuses_ = std::move(statuses);
  }
  void stall() {
    std::scoped_lock lock(mutex_);
    stall_ = true;
  }
  std::vector<json> bodies() {
    std::scoped_lock lock(mutex_);
    return bodies_;
  }
  // Goes through bodies() and takes no lock itself, as one thread must not lock a std::mutex
  // twice.
  std::vector<std::string> ids() {
    std::vector<std::string> out;
    for (const json& body : bodies()) out.push_back(body.value("id", ""));
    return out;
  }
  std::pair<std::string, std::string> headers() {
    std::scoped_lock lock(mutex_);
    return {agent_, type_};
  }

 private:
  StandIn stand_in_;  // dropped after the stalls are released (members go in reverse)
  std::mutex mutex_;
  std::condition_variable released_cv_;
  bool released_ = false;
  bool stall_ = false;
  std::vector<int> statuses_ = {201};
  std::vector<json> bodies_;
  std::string agent_, type_;
};

// post_blocking takes a further timeout argument, so this wrapper gives it the two-argument form
// of a Sender.
const suggest::Sender kPostBlocking = [](const std::string& url, const std::string& body) {
  return suggest::post_blocking(url, body);
};

SuggestReq idea(std::string text = "Una vista de año", std::optional<std::string> email = std::nullopt) {
  return SuggestReq{"sugerencia", std::move(text), std::move(email), "es-ES"};
}

Pending waiting(std::string id, std::uint64_t at) {
  return Pending{std::move(id), "fallo", "0.1.11", "texto", std::nullopt, "en", "Linux (x86_64)", false, at};
}

class SuggestService : public ::testing::Test {
 protected:
  void SetUp() override {
    // A "1" left in the tester's environment would set prueba in the records, which the first test
    // expects to be false.
    env_.set("ZENT_SUGGEST_TEST", nullptr);
    env_.set("ZENT_SUGGEST_URL", service_->url().c_str());
  }
  std::vector<Pending> outbox() { return suggest::read_outbox(dir_.path()); }

  EnvScope env_;
  TempDir dir_;
  std::unique_ptr<Service> service_ = std::make_unique<Service>();
};

TEST_F(SuggestService, ATakenSuggestionIsSentAndLeavesNoOutbox) {
  auto answer = suggest::send_or_queue(dir_.path(), idea("  Una vista de año ", " yo@example.org "), "0.1.11",
                                       kPostBlocking);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, "sent");
  // The record is stored before it is posted and taken out after the 201; an empty outbox leaves
  // no file.
  EXPECT_FALSE(std::filesystem::exists(suggest::outbox_path(dir_.path())));
  const auto bodies = service_->bodies();
  ASSERT_EQ(bodies.size(), 1u);
  const json& body = bodies[0];
  EXPECT_EQ(body["app"], "calendar");
  EXPECT_EQ(body["tipo"], "sugerencia");
  EXPECT_EQ(body["texto"], "Una vista de año");
  EXPECT_EQ(body["correo"], "yo@example.org");
  EXPECT_EQ(body["idioma"], "es-ES");
  EXPECT_EQ(body["version"], "0.1.11");
  EXPECT_EQ(body["prueba"], false);
  EXPECT_EQ(body["so"], suggest::os_text());
  EXPECT_EQ(body["id"].get<std::string>().size(), 32u);
  EXPECT_EQ(body.size(), 9u);  // `at` stays home
  EXPECT_EQ(service_->headers(), std::make_pair(std::string("Zumbrel Calendar"), std::string("application/json")));
}

TEST_F(SuggestService, EachAnswerKeepsOrDropsTheRecord) {
  struct Case {
    int status;
    const char* answer;
    bool kept;
  };
  // A 202, 400 or 404 counts as dropped in outcome_of, yet the caller still hears "sent", because
  // no record is left to resend. 408, 429 and the 5xx codes keep it.
  const Case cases[] = {{200, "sent", false}, {202, "sent", false}, {400, "sent", false}, {404, "sent", false},
                        {408, "queued", true}, {429, "queued", true}, {500, "queued", true}, {503, "queued", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    // Empties the outbox, as a record kept by the case before would spoil the count.
    ASSERT_TRUE(suggest::write_outbox(dir_.path(), {}));
    service_->answer({c.status});
    auto answer = suggest::send_or_queue(dir_.path(), idea(), "0.1.11", kPostBlocking);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, c.answer);
    EXPECT_EQ(outbox().size(), c.kept ? 1u : 0u);
  }
}

TEST_F(SuggestService, AnAbsentServiceQueuesAndTheNextPassSendsInOrderOnce) {
  service_.reset();  // nothing listens on the port any more
  for (const char* text : {"primera", "segunda", "tercera"}) {
    auto answer = suggest::send_or_queue(dir_.path(), idea(text), "0.1.11", kPostBlocking);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, "queued");
  }
  const auto queued = outbox();
  ASSERT_EQ(queued.size(), 3u);
  EXPECT_EQ(queued[2].texto, "tercera");

  // The next start: the service is back on a port of its own.
  service_ = std::make_unique<Service>();
  env_.set("ZENT_SUGGEST_URL", service_->url().c_str());
  // The result is the number of records still waiting.
  EXPECT_EQ(suggest::flush_outbox(dir_.path(), kPostBlocking), 0u);
  EXPECT_EQ(service_->ids(), (std::vector{queued[0].id, queued[1].id, queued[2].id}));
  EXPECT_FALSE(std::filesystem::exists(suggest::outbox_path(dir_.path())));
  EXPECT_EQ(suggest::flush_outbox(dir_.path(), kPostBlocking), 0u);
  EXPECT_EQ(service_->ids().size(), 3u);  // once each
}

TEST_F(SuggestService, AStalledServiceTimesOutAndQueues) {
  service_->stall();
  // The short timeout makes post_blocking give up while the handler is still held; an error
  // without a status counts as a retry, so the record stays.
  const suggest::Sender impatient = [](const std::string& url, const std::string& body) {
    return suggest::post_blocking(url, body, 300);
  };
  auto answer = suggest::send_or_queue(dir_.path(), idea(), "0.1.11", impatient);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, "queued");
  EXPECT_EQ(outbox().size(), 1u);
  EXPECT_FALSE(suggest::post_blocking(service_->url(), "{}", 300));
}

TEST_F(SuggestService, ARefusedRequestStoresAndSendsNothing) {
  auto answer = suggest::send_or_queue(dir_.path(), idea("ab"), "0.1.11", kPostBlocking);
  EXPECT_EQ(answer, tl::unexpected(std::string("too_short")));
  // Validation comes before storage: not even the folder is made.
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "suggestions"));
  EXPECT_TRUE(service_->bodies().empty());
}

TEST_F(SuggestService, AnUnwritableOutboxFailsBeforeAnythingIsSent) {
  // A folder with the temporary file's name makes the write fail. As the record must be stored
  // before it is posted, the service sees nothing.
  std::filesystem::create_directories(dir_.path() / "suggestions" / "outbox.tmp");
  auto answer = suggest::send_or_queue(dir_.path(), idea(), "0.1.11", kPostBlocking);
  ASSERT_FALSE(answer);
  EXPECT_NE(answer.error().find("outbox.tmp"), std::string::npos) << answer.error();
  EXPECT_TRUE(service_->bodies().empty());
}

TEST_F(SuggestService, ACorruptOutboxIsReplacedByTheNewSuggestion) {
  std::filesystem::create_directories(dir_.path() / "suggestions");
  {
    std::ofstream(suggest::outbox_path(dir_.path())) << "[{\"id\": tru";
  }
  // The 503 keeps the new record in the outbox, where it can be read back.
  service_->answer({503});
  auto answer = suggest::send_or_queue(dir_.path(), idea("nueva"), "0.1.11", kPostBlocking);
  ASSERT_TRUE(answer);
  const auto left = outbox();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].texto, "nueva");
}

TEST_F(SuggestService, APassStopsPostingAtTheFirstRetryButStillExpires) {
  const std::uint64_t now = 10'000'000'000;
  const std::uint64_t month = suggest::kMaxAgeMs;
  // In the first pass edge is posted and gets 201, old expires, busy gets 503 and ends the
  // posting, later and after stay unposted, and old2 still expires, which leaves 3. later lies 5
  // ms in the future; its age must not wrap round in unsigned arithmetic, or it would count as
  // expired.
  ASSERT_TRUE(suggest::write_outbox(dir_.path(), {waiting("edge", now - month), waiting("old", now - month - 1),
                                                  waiting("busy", now), waiting("later", now + 5),
                                                  waiting("old2", now - month - 1), waiting("after", now)}));
  // The third status is for the second pass, where later is the one record posted.
  service_->answer({201, 503, 201});
  EXPECT_EQ(suggest::flush_outbox(dir_.path(), kPostBlocking, now), 3u);
  // "edge" is exactly 30 days old: still posted; "old" is a millisecond older.
  EXPECT_EQ(service_->ids(), (std::vector<std::string>{"edge", "busy"}));
  std::vector<std::string> left;
  for (const auto& p : outbox()) left.push_back(p.id);
  EXPECT_EQ(left, (std::vector<std::string>{"busy", "later", "after"}));

  // 30 days on, the two of `now` expire; "later", 5 ms younger, is posted.
  EXPECT_EQ(suggest::flush_outbox(dir_.path(), kPostBlocking, now + month + 2), 0u);
  EXPECT_EQ(service_->ids(), (std::vector<std::string>{"edge", "busy", "later"}));
}

TEST_F(SuggestService, TheResendThreadWaitsThenPassesWhileTheFileExists) {
  std::vector<long> waits;
  int passes_left = 3;
  // Takes the place of the sleep and says whether to go on: true while passes_left runs 3, 2, 1,
  // then false. That gives four waits, the first of 20 s, and three passes.
  const auto wait = [&](std::chrono::seconds time) {
    waits.push_back(static_cast<long>(time.count()));
    return passes_left-- > 0;
  };
  ASSERT_TRUE(suggest::write_outbox(dir_.path(), {waiting("one", suggest::now_ms())}));
  suggest::resend_passes(wait, [this] { return dir_.path(); }, kPostBlocking);
  EXPECT_EQ(waits, (std::vector<long>{20, 1800, 1800, 1800}));
  EXPECT_EQ(service_->ids(), std::vector<std::string>{"one"});  // later passes find no file
}

TEST_F(SuggestService, WithoutAnyAddressTheSuggestionWaits) {
  env_.set("ZENT_SUGGEST_URL", "http://example.org/");  // ignored: not https, not loopback
  if (!suggest::built_in_origin().empty()) GTEST_SKIP() << "this build has a service address";
  int calls = 0;
  // Counts calls instead of posting; with no address to post to, it must not be called and the
  // record stays queued.
  const suggest::Sender counting = [&](const std::string&, const std::string&) -> suggest::SendResult {
    ++calls;
    return 201;
  };
  auto answer = suggest::send_or_queue(dir_.path(), idea(), "0.1.11", counting);
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, "queued");
  EXPECT_EQ(calls, 0);
}

// Does not share the SuggestService fixture, so the test that sends starts its own Service and
// sets the override.
class SuggestCommands : public commands_test::CommandsTest {};

TEST_F(SuggestCommands, InfoTellsVersionAndSystem) {
  auto out = call("suggest_info");
  ASSERT_TRUE(out.ok()) << out.error();
  // This comparison does not see the order of the keys, hence the second check on what was sent.
  EXPECT_EQ(out.value(), (json{{"version", "0.1.11"}, {"os", suggest::os_text()}}));
  // In its own order, version first, unlike the generic records.
  EXPECT_EQ(commands_test::keys(out.sent()), (std::vector<std::string>{"version", "os"}));
}

TEST_F(SuggestCommands, SendAnswersTheClientsWordOrItsRefusal) {
  Service service;
  EnvScope env;
  env.set("ZENT_SUGGEST_URL", service.url().c_str());
  auto sent = call("suggest_send", {{"req", {{"kind", "fallo"}, {"text", "se cierra"}, {"email", nullptr}}}});
  ASSERT_TRUE(sent.ok()) << sent.error();
  EXPECT_EQ(sent.value(), "sent");
  EXPECT_EQ(service.bodies().at(0)["tipo"], "fallo");

  struct Case {
    json req;
    std::string error;
  };
  // The first three break the rules for a suggestion; the last lacks a field and fails while the
  // arguments are read, so its error has another form.
  const Case cases[] = {
      {{{"kind", "idea"}, {"text", "abc"}}, "bad_kind"},
      {{{"kind", "fallo"}, {"text", " a "}}, "too_short"},
      {{{"kind", "fallo"}, {"text", "abc"}, {"email", "yo@x"}}, "bad_email"},
      {{{"text", "abc"}}, "invalid args `req` for command `suggest_send`: missing field `kind`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    auto out = call("suggest_send", {{"req", c.req}});
    EXPECT_FALSE(out.ok());
    EXPECT_EQ(out.error(), c.error);
  }
  // The single body is the first suggestion; the four refused ones did not reach the service.
  EXPECT_EQ(service.bodies().size(), 1u);
}

}  // namespace
