/*
 * Turns edit scopes into words and back; both directions must spell them alike.
 */
#include "ical/draft.h"

std::string_view scope_name(Scope scope) {
  switch (scope) {
    case Scope::This:
      return "this";
    case Scope::Following:
      return "following";
    case Scope::All:
      return "all";
  }
  return "this";
}

std::optional<Scope> scope_from_name(std::string_view name) {
  if (name == "this") return Scope::This;
  if (name == "following") return Scope::Following;
  if (name == "all") return Scope::All;
  // Matching is exact: "This" or an empty name gives nullopt.
  return std::nullopt;
}
