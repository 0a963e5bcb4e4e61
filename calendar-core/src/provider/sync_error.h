// sync_error.h: the closed set of failure kinds of a remote calendar
// operation, which the synchronisation run inspects to decide what to do
// with each queued change.
#pragma once

#include <string>

#include "base/core_error.h"

struct SyncError {
  // The order is the kind's number and is fixed.
  enum class Kind {
    Conflict,      // the server holds another version than the entity tag sent
    NotFound,      // the object does not exist on the server
    Auth,          // credentials refused; carries the provider's text
    ReadOnly,      // the server or calendar refuses writes
    Offline,       // the server is unreachable; carries the transport's text
    StateExpired,  // the stored sync token or link is no longer accepted
    Duplicate,     // the server already holds an event with that identifier
    Other,         // anything else; carries the provider's text
  };

  Kind kind;
  std::string detail;  // the payload of Auth, Offline and Other

  static SyncError conflict() { return {Kind::Conflict, {}}; }
  static SyncError not_found() { return {Kind::NotFound, {}}; }
  static SyncError auth(std::string d) { return {Kind::Auth, std::move(d)}; }
  static SyncError read_only() { return {Kind::ReadOnly, {}}; }
  static SyncError offline(std::string d) { return {Kind::Offline, std::move(d)}; }
  static SyncError state_expired() { return {Kind::StateExpired, {}}; }
  static SyncError duplicate() { return {Kind::Duplicate, {}}; }
  static SyncError other(std::string d) { return {Kind::Other, std::move(d)}; }

  // The text shown for this failure.
  std::string text() const;

  // The failure of an OAuth token step (or of anything else) as a sync
  // failure: Reauth is Auth, Offline is Offline("oauth"), the rest is Other.
  static SyncError from_error(CoreError error);

  bool operator==(const SyncError&) const = default;
};
