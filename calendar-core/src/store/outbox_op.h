// store/outbox_op.h: what a queued outbox entry asks of the server, and the
// one place that reads and writes its stored text.
#pragma once

#include <string_view>

#include "base/enum_texts.h"

enum class OutboxOp {
  put,     // send the object's text
  remove,  // delete the object there
};

namespace store {

inline constexpr EnumTexts<OutboxOp, 2> kOutboxOpTexts{{{
    {OutboxOp::put, "put"},
    {OutboxOp::remove, "delete"},
}}};

constexpr std::string_view text_of(OutboxOp op) { return kOutboxOpTexts.text(op); }

// A stored text's operation. Only "delete" removes: any other text is sent
// as a put, which pushes the object as it stands and never loses it.
constexpr OutboxOp outbox_op(std::string_view text) {
  return kOutboxOpTexts.find(text) == OutboxOp::remove ? OutboxOp::remove : OutboxOp::put;
}

}  // namespace store
