#include "ical/model.h"

#include <array>
#include <cstring>
#include <mutex>
#include <random>

#include <fmt/format.h>
#include <openssl/rand.h>
#include <unistd.h>

#include "base/text.h"

namespace {

using std::chrono::seconds;

constexpr seconds kDay{86'400};

// The maker's domain, after the "@" of every UID this system creates.
constexpr std::string_view kUidDomain = "ostrelsystems.com";

constexpr std::array<std::string_view, 5> kPartStatTexts = {"NEEDS-ACTION", "ACCEPTED", "DECLINED", "TENTATIVE",
                                                            "DELEGATED"};

template <class A>
A* first_match(std::span<A> attendees, std::span<const std::string> identities) {
  for (A& a : attendees)
    for (const std::string& id : identities)
      if (text::iequals(a.email, id)) return &a;
  return nullptr;
}

}  // namespace

Alarm Alarm::display(std::int64_t minutes_before) {
  Alarm a;
  a.action = "DISPLAY";
  a.trigger.value = Trigger::Relative{.minutes = -minutes_before, .related_end = false};
  return a;
}

Event Event::create(std::string uid, When start, When end, std::string summary) {
  Event e;
  e.uid = std::move(uid);
  e.start = std::move(start);
  e.end = std::move(end);
  e.summary = std::move(summary);
  return e;
}

namespace {

// What a DURATION lasts from a start. A date start counts whole days; a
// negative DURATION stays as written (no wall-clock arithmetic backwards).
seconds duration_from(const When& start, const Duration& d, const tz::Zone& default_zone) {
  if (d.days == 0 || start.is_date() || d.nominal_length() < seconds{0}) return d.nominal_length();
  return add_duration(start, d, default_zone) - start.to_utc(default_zone);
}

}  // namespace

std::optional<EventStatus> Event::status_value() const {
  if (!status) return std::nullopt;
  return model::event_status(*status);
}

std::optional<Transp> Event::transp_value() const {
  if (!transp) return std::nullopt;
  return model::transp(*transp);
}

std::optional<Classification> Event::classification_value() const {
  if (!classification) return std::nullopt;
  return model::classification(*classification);
}

seconds Event::length(const tz::Zone& default_zone) const {
  if (!end) {
    if (duration) return duration_from(start, *duration, default_zone);  // as written, even when negative
    return start.is_date() ? kDay : seconds{0};
  }
  const auto* from = start.as<When::Date>();
  const auto* to = end->as<When::Date>();
  if (from && to) {
    auto days = (date::sys_days(to->date) - date::sys_days(from->date)).count();
    return kDay * std::max<std::int64_t>(days, 1);
  }
  auto span = end->to_utc(default_zone) - start.to_utc(default_zone);
  return std::max(seconds(span), seconds{0});
}

const Period* Event::period_at(const When& occurrence, const tz::Zone& default_zone) const {
  if (rdate_periods.empty()) return nullptr;
  const auto ts = occurrence.timestamp(default_zone);
  for (const Period& p : rdate_periods)
    if (p.start.timestamp(default_zone) == ts) return &p;
  return nullptr;
}

seconds Event::length_at(const When& occurrence, const tz::Zone& default_zone) const {
  if (const Period* p = period_at(occurrence, default_zone)) return p->length(default_zone);
  if (end || !duration) return length(default_zone);
  return duration_from(occurrence, *duration, default_zone);
}

const Attendee* Event::find_attendee(std::span<const std::string> identities) const {
  return first_match(std::span<const Attendee>(attendees), identities);
}

Attendee* Event::find_attendee(std::span<const std::string> identities) {
  return first_match(std::span<Attendee>(attendees), identities);
}

namespace model {

std::string_view partstat_text(PartStat p) { return kPartStatTexts[static_cast<std::size_t>(p)]; }

PartStat parse_partstat(std::string_view text) {
  for (std::size_t i = 1; i < kPartStatTexts.size(); ++i)
    if (text::iequals(kPartStatTexts[i], text)) return static_cast<PartStat>(i);
  return PartStat::NeedsAction;
}

namespace {

// Random bytes drawn from OpenSSL a few kilobytes at a time: a call costs
// several microseconds whatever it draws, and an import names thousands of
// objects. Process-wide, behind its lock; a forked child draws afresh, or
// it would hand out its parent's next identifiers.
class RandomPool {
 public:
  void take(unsigned char* out, std::size_t n) {
    std::scoped_lock lock(mutex_);
    if (owner_ != ::getpid() || used_ + n > bytes_.size()) refill();
    std::memcpy(out, bytes_.data() + used_, n);
    // Handed out once: never left where a later call could read it again.
    std::memset(bytes_.data() + used_, 0, n);
    used_ += n;
  }

 private:
  void refill() {
    owner_ = ::getpid();
    used_ = 0;
    if (RAND_bytes(bytes_.data(), static_cast<int>(bytes_.size())) == 1) return;
    // OpenSSL draws from the kernel too; should its generator be unusable,
    // the kernel's source serves as well: a UID needs uniqueness, not secrecy.
    std::random_device kernel;
    for (auto& byte : bytes_) byte = static_cast<unsigned char>(kernel());
  }

  std::mutex mutex_;
  std::array<unsigned char, 4096> bytes_{};
  std::size_t used_ = 4096;  // empty until the first draw
  pid_t owner_ = 0;
};

RandomPool& random_pool() {
  static RandomPool pool;
  return pool;
}

}  // namespace

std::string new_uuid() {
  std::array<unsigned char, 16> b{};
  random_pool().take(b.data(), b.size());
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  // By hand: an import names thousands of objects, and a format call per
  // byte cost more than drawing the bytes.
  constexpr char kDigits[] = "0123456789abcdef";
  std::string hex(36, '-');
  std::size_t at = 0;
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) ++at;  // the dash already there
    hex[at++] = kDigits[b[i] >> 4];
    hex[at++] = kDigits[b[i] & 0x0F];
  }
  return hex;
}

std::string new_uid() { return fmt::format("{}@{}", new_uuid(), kUidDomain); }

const Event* master_of(const std::vector<Event>& events) {
  for (const Event& ev : events)
    if (!ev.recurrence_id) return &ev;
  return nullptr;
}

}  // namespace model
