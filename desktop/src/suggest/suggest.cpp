#include "suggest/suggest.h"

#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "base/log.h"
#include "suggest/outbox.h"

namespace suggest {

tl::expected<std::string, std::string> send_or_queue(const std::filesystem::path& data_dir, SuggestReq req,
                                                     std::string_view version, const Sender& sender) {
  if (auto refused = validate(req)) return tl::unexpected(std::move(*refused));
  const Pending record = make_pending(req, version);

  std::scoped_lock lock(outbox_lock());
  // Invariant S1: the record is on disk before it is posted, so a crash or
  // a cut connection during the post loses nothing.
  std::vector<Pending> records = read_outbox(data_dir);
  records.push_back(record);
  if (auto queued = write_outbox(data_dir, records); !queued) return forward_error(queued);

  if (post(record, sender) == PostOutcome::retry) return std::string("queued");
  // Taken, or refused for good: either way it must not be posted again.
  std::erase_if(records, [&](const Pending& p) { return p.id == record.id; });
  if (auto removed = write_outbox(data_dir, records); !removed) return forward_error(removed);
  return std::string("sent");
}

std::size_t flush_outbox(const std::filesystem::path& data_dir, const Sender& sender, std::uint64_t now) {
  std::scoped_lock lock(outbox_lock());
  std::vector<Pending> kept;
  bool stopped = false;
  for (Pending& record : read_outbox(data_dir)) {
    const std::uint64_t age = record.at > now ? 0 : now - record.at;  // a future time is not expired early
    if (age > kMaxAgeMs) continue;                    // given up, unposted
    if (stopped) {
      kept.push_back(std::move(record));              // the service asked to wait: not now
      continue;
    }
    switch (post(record, sender)) {
      case PostOutcome::retry:
        stopped = true;
        kept.push_back(std::move(record));
        break;
      case PostOutcome::sent:
      case PostOutcome::dropped: break;               // done with, either way
    }
  }
  (void)write_outbox(data_dir, kept);  // a failure leaves the records to post again next time
  return kept.size();
}

void resend_passes(const std::function<bool(std::chrono::seconds)>& wait,
                   const std::function<std::filesystem::path()>& data_dir, const Sender& sender) {
  if (!wait(kFirstResend)) return;
  for (;;) {
    const std::filesystem::path dir = data_dir();
    std::error_code missing;
    // Symbolic links followed; without a file the pass does nothing and says nothing.
    if (std::filesystem::status(outbox_path(dir), missing).type() != std::filesystem::file_type::not_found &&
        !missing) {
      const std::size_t left = flush_outbox(dir, sender);
      zlog::module("zentcal::suggest")->info("sugerencias: quedan {} por enviar", left);
    }
    if (!wait(kResendEvery)) return;
  }
}

void resend_loop(std::function<std::filesystem::path()> data_dir) {
  const auto sleep = [](std::chrono::seconds time) {
    std::this_thread::sleep_for(time);
    return true;
  };
  const Sender sender = [](const std::string& url, const std::string& body) { return post_blocking(url, body); };
  resend_passes(sleep, data_dir, sender);
  for (;;) std::this_thread::sleep_for(kResendEvery);  // never reached: the sleeps never say stop
}

nlohmann::ordered_json info(std::string_view version) {
  nlohmann::ordered_json answer;
  answer["version"] = std::string(version);
  answer["os"] = os_text();
  return answer;
}

}  // namespace suggest
