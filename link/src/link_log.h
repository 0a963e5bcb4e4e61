// link_log.h: the link library's logger, "suite::link", in the process's one
// spdlog registry. Made on first use with the default logger's sinks at that
// moment, so an application that set up its log file first gets the link's
// lines there too, under the level its filter gives the name.
#pragma once

#include <memory>

#include <spdlog/spdlog.h>

namespace suite::link {

std::shared_ptr<spdlog::logger> logger();

}  // namespace suite::link
