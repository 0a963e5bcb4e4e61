// opener.h: hands an address (a web page, a mailto: link, a file) to the
// desktop's default handler for it. Which addresses may be opened is the
// caller's decision; this only opens.
#pragma once

#include <string>

#include "base/core_error.h"

namespace shell {

// Main thread. The launcher's failure as its message.
Result<void> open_uri(const std::string& uri);

}  // namespace shell
