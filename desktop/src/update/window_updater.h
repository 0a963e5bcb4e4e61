// update/window_updater.h: the updater of the window process, and how its
// state reaches the page.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "update/updater.h"

namespace background {
class EventCell;
}

namespace update {

// The window process's state listener: once the setup step has filled
// `cell` (the application handle), emits `update` with the updater's state
// read again at that moment, fields in declared order (`state` first); a
// failed emission is ignored. Before that it does nothing.
void emit_state_event(const Updater& updater, const background::EventCell& cell);

// The window process's updater: this build's keys, the feed address of
// ZENTCAL_UPDATE_FEED or the build's, and emit_state_event over
// lib::app_handle_cell() as its listener.
std::shared_ptr<Updater> window_updater(const std::filesystem::path& data_dir, const std::string& version,
                                        const std::optional<std::string>& kind);

}  // namespace update
