// store/trash_reason.h: why an object went to the trash, and the one place
// that writes its stored text. The stored text is what the trash lists (a
// row written by another build may hold another), so rows keep it as text.
#pragma once

#include <string_view>

#include "base/enum_texts.h"

enum class TrashReason {
  deleted,   // the user deleted it
  conflict,  // the server's copy replaced a local edit
  gone,      // the server no longer has it
  readonly,  // a read-only calendar refused the local change
  failed,    // the server refused it for good
};

namespace store {

inline constexpr EnumTexts<TrashReason, 5> kTrashReasonTexts{{{
    {TrashReason::deleted, "deleted"},
    {TrashReason::conflict, "conflict"},
    {TrashReason::gone, "gone"},
    {TrashReason::readonly, "readonly"},
    {TrashReason::failed, "failed"},
}}};

constexpr std::string_view text_of(TrashReason reason) { return kTrashReasonTexts.text(reason); }

}  // namespace store
