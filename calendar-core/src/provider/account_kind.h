// provider/account_kind.h: an account's kind as a type, and the one place
// that reads and writes its stored text ("caldav", "google", ...).
//
// The store keeps the kind as text, and a file written by another build may
// hold a kind this one does not know: it reads as `other`, and the text
// stays as stored.
#pragma once

#include <string_view>

#include "base/enum_texts.h"

enum class AccountKind { local, caldav, fastmail, icloud, ics, google, microsoft, other };

namespace provider {

// The stored texts; `other` has none.
inline constexpr EnumTexts<AccountKind, 7> kAccountKindTexts{{{
    {AccountKind::local, "local"},
    {AccountKind::caldav, "caldav"},
    {AccountKind::fastmail, "fastmail"},
    {AccountKind::icloud, "icloud"},
    {AccountKind::ics, "ics"},
    {AccountKind::google, "google"},
    {AccountKind::microsoft, "microsoft"},
}}};

constexpr std::string_view text_of(AccountKind kind) { return kAccountKindTexts.text(kind); }

// The kind a stored text names, exactly as written; anything else is `other`.
constexpr AccountKind account_kind(std::string_view text) {
  return kAccountKindTexts.find(text).value_or(AccountKind::other);
}

// The kinds the CalDAV provider serves.
constexpr bool is_caldav(AccountKind kind) {
  return kind == AccountKind::caldav || kind == AccountKind::fastmail || kind == AccountKind::icloud;
}

}  // namespace provider
