// suggest/suggest.h: the suggestion client: a suggestion is checked, queued
// in the outbox and posted; what the service cannot take now waits there,
// and a resend thread posts it again every 30 minutes for up to 30 days.
//
// A record's life: made by send_or_queue and written to the outbox before
// its first post; it leaves when a post ends sent or dropped (refused for
// good), or when a resend pass finds it older than 30 days; otherwise it
// waits for the next pass. Each operation holds OUTBOX_LOCK (outbox.h) from
// its read of the outbox to its last write, posts included.
//
// Folder suggest/: the suggestion client (this file), its requests, outbox and posts.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "suggest/post.h"
#include "suggest/request.h"

namespace suggest {

// A record older than this (ms) is given up unposted.
inline constexpr std::uint64_t kMaxAgeMs = 2'592'000'000;  // 30 days
inline constexpr std::chrono::seconds kFirstResend{20}, kResendEvery{1800};

// "sent" (taken, or refused for good) or "queued" (waiting in the outbox);
// else a validation token ("bad_kind", "too_short", "too_long",
// "bad_email"), with nothing stored or sent, or the text of a failed
// outbox write.
tl::expected<std::string, std::string> send_or_queue(const std::filesystem::path& data_dir, SuggestReq req,
                                                     std::string_view version, const Sender& sender);

// One resend pass at `now` (ms): the records in file order, each older
// than 30 days dropped unposted, the others posted until one must wait,
// after which the rest are only kept. Gives the number of records left; a
// failed rewrite of the outbox is ignored.
std::size_t flush_outbox(const std::filesystem::path& data_dir, const Sender& sender, std::uint64_t now = now_ms());

// The passes of the resend thread: `wait` sleeps for the time given (first
// kFirstResend, then kResendEvery after each pass) and returns false to end
// the passes. A pass runs only while the outbox file exists, and logs how
// many records are left.
void resend_passes(const std::function<bool(std::chrono::seconds)>& wait,
                   const std::function<std::filesystem::path()>& data_dir, const Sender& sender);
// The body of the resend thread: resend_passes with real sleeps, the data
// folder asked of `data_dir` anew each pass (the start-up hands down its
// rule) and post_blocking, for the life of the process.
[[noreturn]] void resend_loop(std::function<std::filesystem::path()> data_dir);

// `suggest_info`: {version, os}, in that order.
nlohmann::ordered_json info(std::string_view version);

}  // namespace suggest
