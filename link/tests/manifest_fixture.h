// manifest_fixture.h: a manifest as tests write them, the fields a test does
// not name left at their defaults.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "manifest.h"

inline suite::link::Manifest manifest_of(std::string app, std::string exe, std::vector<std::string> args = {},
                                         std::vector<std::string> actions = {}) {
  suite::link::Manifest m;
  m.app = std::move(app);
  m.version = "1";
  m.exe = std::move(exe);
  m.args = std::move(args);
  m.actions = std::move(actions);
  return m;
}
