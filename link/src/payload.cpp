#include "payload.h"

namespace suite::link::payload {

// Every payload passes until the records of the actions are in place.
Result<void> validate(std::string_view, const nlohmann::json&) { return {}; }

}  // namespace suite::link::payload
