// provider/caldav.cpp: CalDAV transport, discovery and the calendar listing.
#include "provider/caldav/caldav.h"

#include <fmt/format.h>

#include "ical/model.h"

namespace caldav {
namespace {

// Narrows the view without copying, so the result points into the caller's text and must not
// outlive it. Text made only of blanks gives an empty view.
std::string_view trim(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

// A preset wins over whatever was entered. Other kinds, unknown ones included, get the entered
// text trimmed but otherwise as typed; normalise_url completes it later.
std::string account_url(const std::string& kind, const std::string& entered) {
  switch (provider::account_kind(kind)) {
    case AccountKind::icloud:
      return kIcloudUrl;
    case AccountKind::fastmail:
      return kFastmailUrl;
    default:
      break;
  }
  return std::string(trim(entered));
}

namespace {

// The entered address as an absolute URL, user info still inside.
tl::expected<url::Url, std::string> entered_url(const std::string& entered) {
  std::string text(trim(entered));
  if (text.size() > 8 && (text.starts_with("webcal://") || text.starts_with("caldav://")))
    text = "https://" + text.substr(text.find("://") + 3);
  else if (text.find("://") == std::string::npos)
    text = "https://" + text;
  return url::parse(text);
}

}  // namespace

// Any user name and password in the address are dropped here, so the base URL carries none;
// login_for reads them from the same entered text.
tl::expected<url::Url, std::string> normalise_url(const std::string& entered) {
  auto parsed = entered_url(entered).and_then(url::without_user_info);
  if (!parsed) return parsed;
  const std::string& path = parsed->path();
  // The slash matters when relative hrefs are resolved: cal/ against /dav gives /cal/, but against
  // /dav/ it gives /dav/cal/. A path ending in .ics names a single resource and stays as it is.
  if (path.ends_with("/") || path.ends_with(".ics")) return parsed;
  return url::with_path(*parsed, path + "/");
}

// An entered user name wins over the one in the address. The address's password is used only when
// none was entered and it belongs to the same user: ana:pw@host with both fields empty logs in as
// ana with pw, but with bob entered the password stays empty.
Login login_for(const std::string& entered, const std::string& user, const std::string& password) {
  auto parsed = entered_url(entered);
  if (!parsed) return {user, password};
  Login login{user.empty() ? parsed->user() : user, password};
  if (login.password.empty() && (parsed->user().empty() || parsed->user() == login.user))
    login.password = parsed->password();
  return login;
}

}  // namespace caldav

namespace {

constexpr const char* kProlog = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";
// The prefixes in these property lists are bound by the envelope that propfind writes, so the
// fragments are valid only inside it.
constexpr const char* kProbeProps = "<d:current-user-principal/><c:calendar-home-set/><d:resourcetype/>";
constexpr const char* kPrincipalProps = "<c:calendar-home-set/>";
constexpr const char* kListingProps =
    "<d:resourcetype/><d:displayname/><ic:calendar-color/><c:supported-calendar-component-set/>"
    "<d:current-user-privilege-set/><cs:getctag/><d:sync-token/>";

SyncError url_error(const std::string& message) { return SyncError::other(message); }

// The CalDAV home-set's href of the first response naming one, resolved
// against the URL that answered.
std::optional<tl::expected<url::Url, std::string>> home_in(const std::vector<DavResponse>& responses,
                                                           const url::Url& answered) {
  // The two layers of the result mean different things: nullopt says that no response names a
  // home, so discovery goes on; an inner error says that one was named but its href does not
  // resolve, which ends discovery.
  for (const auto& r : responses) {
    const xml::XmlElement* home = xml::find(r.props, xml::kCalDav, "calendar-home-set");
    if (!home) continue;
    if (auto href = xml::text(*home, xml::kDav, "href")) return url::resolve(answered, *href);
  }
  return std::nullopt;
}

// Looks at direct children only, so an element nested deeper does not count.
bool holds_child(const xml::XmlElement& e, std::string_view ns, std::string_view name) {
  for (const auto& c : e.children)
    if (xml::matches(c, ns, name)) return true;
  return false;
}

// A collection that declares its components and names no VEVENT holds only
// tasks or journals; one that declares nothing may hold anything.
bool can_hold_events(const xml::XmlElement& props) {
  const xml::XmlElement* set = xml::find(props, xml::kCalDav, "supported-calendar-component-set");
  if (!set) return true;
  // Separates an empty set from one that lists other components: with no comp at all the answer is
  // true, with only VTODO it is false.
  bool declared = false;
  for (const auto& comp : set->children) {
    if (!xml::matches(comp, xml::kCalDav, "comp")) continue;
    declared = true;
    if (xml::attribute(comp, "name") == "VEVENT") return true;
  }
  return !declared;
}

// Without a privilege set the question is open and the calendar counts as writable. A set that is
// present has to name one of the three grants, or the calendar is read-only.
bool is_readonly(const xml::XmlElement& props) {
  const xml::XmlElement* privileges = xml::find(props, xml::kDav, "current-user-privilege-set");
  if (!privileges) return false;
  for (const char* grant : {"write", "write-content", "all"})
    if (xml::find(*privileges, xml::kDav, grant)) return false;
  return true;
}

// Trailing slashes go first, since /cal/work/ would otherwise give an empty name instead of work.
// Percent escapes stay as they are.
std::string last_segment(std::string href) {
  while (href.ends_with("/")) href.pop_back();
  auto slash = href.rfind('/');
  return slash == std::string::npos ? href : href.substr(slash + 1);
}

// Tells whether a UID can serve as a file name without escaping: at most 119 bytes of letters,
// digits and four punctuation marks. The loop reads unsigned chars because std::isalnum is
// undefined for negative values.
bool is_uid_name(const std::string& uid) {
  if (uid.size() >= 120) return false;
  for (unsigned char c : uid) {
    bool ok = std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '@';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

Result<std::unique_ptr<CalDavProvider>> CalDavProvider::create(const std::string& account_url, const std::string& user,
                                                               const std::string& password,
                                                               const http::ClientSettings& client) {
  auto base = caldav::normalise_url(account_url);
  if (!base) return tl::unexpected(CoreError::message(base.error()));
  http::ClientSettings settings = client;
  settings.redirects = http::Redirects::manual;  // followed by hand, C1
  auto c = http::Client::create(settings);
  if (!c) return tl::unexpected(CoreError::message(c.error()));
  // Takes the address as entered, not the base URL, from which the user info has already been
  // removed.
  caldav::Login login = caldav::login_for(account_url, user, password);
  return std::unique_ptr<CalDavProvider>(
      new CalDavProvider(std::move(*base), std::move(login.user), std::move(login.password), std::move(*c)));
}

SyncResult<CalDavAnswer> CalDavProvider::request(const url::Url& target, const std::string& method,
                                                 const std::optional<std::string>& depth,
                                                 const std::vector<std::pair<std::string, std::string>>& headers,
                                                 const std::optional<std::string>& body,
                                                 std::size_t max_body_bytes) {
  constexpr int kMaxRequests = 6;  // C2
  // C1: the first target earns the credentials; every hop must stay on it.
  const bool first_trusted = target.same_origin(base_) || target.scheme() == "https";
  // Only this URL moves from hop to hop; target stays fixed as the origin that the credentials are
  // tied to.
  url::Url current = target;
  for (int sent = 1;; ++sent) {
    // Each hop gets a new request with the same method, headers and body, also after a 301, 302 or
    // 303, where automatic following may switch to GET. A PROPFIND or PUT has to arrive as what it
    // was.
    http::Request req;
    req.method = method;
    req.url = current.text();
    req.max_body_bytes = max_body_bytes;
    // The comparison is with the first target, not with the previous hop: on a path from host A to
    // B and back to A, the request to B goes without credentials and the last one carries them
    // again.
    if (first_trusted && current.same_origin(target))
      req.credentials = {http::Credentials::Kind::basic, user_, password_};
    if (depth) req.headers.emplace_back("Depth", *depth);
    req.headers.insert(req.headers.end(), headers.begin(), headers.end());
    if (body) {
      req.headers.emplace_back("Content-Type",
                               method == "PUT" ? "text/calendar; charset=utf-8" : "application/xml; charset=utf-8");
      req.body = *body;
    }
    auto answer = client_.send(req);
    if (!answer) return tl::unexpected(http::from_http(answer.error()));

    // A redirect whose Location is absent or not visible ASCII is not followed; its 3xx answer
    // falls through and is returned to the caller like any other status.
    if (answer->status >= 300 && answer->status <= 399) {
      auto location = answer->headers.find("Location");
      if (location != answer->headers.end() && http::is_visible_ascii(location->second)) {
        // A relative Location is resolved against the hop that sent it, which may be on another
        // host than target.
        auto next = url::resolve(current, location->second);
        if (!next) return tl::unexpected(url_error(next.error()));
        // Tested only once a further redirect has arrived, so a sixth request that gets a final
        // answer still succeeds.
        if (sent >= kMaxRequests) return tl::unexpected(SyncError::other("demasiadas redirecciones"));
        current = std::move(*next);
        continue;
      }
    }
    if (answer->status == 401) return tl::unexpected(SyncError::auth(http::status_text(401)));
    if (answer->status == 412) return tl::unexpected(SyncError::conflict());
    if (auto transient = http::transient_status(*answer)) return tl::unexpected(std::move(*transient));  // C3
    return CalDavAnswer{answer->status, std::move(answer->headers), std::move(answer->body), std::move(current)};
  }
}

SyncResult<std::pair<xml::XmlElement, url::Url>> CalDavProvider::propfind(const url::Url& target,
                                                                          const std::string& depth,
                                                                          const std::string& props) {
  // The properties are inserted as markup, without escaping, so callers must pass well-formed
  // elements and not plain text.
  std::string body = fmt::format(
      "{}<d:propfind xmlns:d=\"DAV:\" xmlns:c=\"{}\" xmlns:cs=\"{}\" xmlns:ic=\"{}\"><d:prop>{}</d:prop></d:propfind>",
      kProlog, xml::kCalDav, xml::kCalendarServer, xml::kAppleIcal, props);
  auto answer = request(target, "PROPFIND", depth, {}, body);
  if (!answer) return forward_error(answer);
  // On a PROPFIND a 403 counts as Auth, which also makes discover_home stop; for writes,
  // write_refusal judges that status instead.
  if (answer->status == 403) return tl::unexpected(SyncError::auth("403"));
  // Only a 207 carries a multistatus body, so even a 200, such as a web page at the server's root,
  // is a failure here.
  if (answer->status != 207)
    return tl::unexpected(SyncError::other(fmt::format("PROPFIND {}", http::status_text(answer->status))));
  auto root = xml::parse(answer->body);
  if (!root) return tl::unexpected(SyncError::other(root.error()));
  return std::pair{std::move(*root), std::move(answer->url)};
}

// Resolves against the account URL, whereas discovery and listing resolve hrefs against the
// address that answered.
SyncResult<url::Url> CalDavProvider::href_url(const std::string& href) const {
  auto u = url::resolve(base_, href);
  if (!u) return tl::unexpected(SyncError::other(fmt::format("href {}: {}", href, u.error())));
  return std::move(*u);
}

SyncResult<url::Url> CalDavProvider::discover_home() {
  // The entered address is tried first, then the well-known path and the root of the same host;
  // the leading slash of both references discards the entered path.
  std::vector<url::Url> candidates{base_};
  for (const char* ref : {"/.well-known/caldav", "/"})
    if (auto u = url::resolve(base_, ref)) candidates.push_back(std::move(*u));
  // Returned when no candidate leads to a home. A later failure replaces an earlier one, and this
  // text remains only if every probe answered without naming a home.
  SyncError remembered = SyncError::other("no se encontró el servidor CalDAV");

  for (const auto& candidate : candidates) {
    auto probe = propfind(candidate, "0", kProbeProps);
    if (!probe) {
      // Ends the search at once: if it were merely remembered, the next candidate's failure could
      // overwrite it and hide that the login was refused.
      if (probe.error().kind == SyncError::Kind::Auth) return forward_error(probe);
      remembered = std::move(probe.error());  // try the next candidate
      continue;
    }
    const auto& [root, answered] = *probe;
    for (const auto& response : parse_multistatus(root)) {
      // 1. The candidate names the home itself.
      if (auto home = home_in({response}, answered)) {
        if (!*home) return tl::unexpected(url_error(home->error()));
        return std::move(**home);
      }
      // 2. It names the user's principal, which names the home.
      const xml::XmlElement* principal = xml::find(response.props, xml::kDav, "current-user-principal");
      if (auto href = principal ? xml::text(*principal, xml::kDav, "href") : std::nullopt) {
        auto principal_url = url::resolve(answered, *href);
        if (!principal_url) return tl::unexpected(url_error(principal_url.error()));
        auto p = propfind(*principal_url, "0", kPrincipalProps);
        // Once a principal is named, a failure to read it ends discovery; the remaining candidates
        // are not tried.
        if (!p) return forward_error(p);
        if (auto home = home_in(parse_multistatus(p->first), p->second)) {
          if (!*home) return tl::unexpected(url_error(home->error()));
          return std::move(**home);
        }
      }
      // 3. It is a calendar itself: its parent collection is the home.
      if (xml::find(response.props, xml::kCalDav, "calendar")) {
        // For a calendar at /cal/work/ this gives /cal/, so the listing made there can find the
        // calendar together with its siblings.
        auto parent = url::resolve(answered, "..");
        if (!parent) return tl::unexpected(url_error(parent.error()));
        return std::move(*parent);
      }
    }
  }
  return tl::unexpected(std::move(remembered));
}

SyncResult<std::vector<RemoteCalendar>> CalDavProvider::list_calendars() {
  auto home = discover_home();
  if (!home) return forward_error(home);
  // Depth 1 returns the home itself as well as its direct children; the resourcetype test below
  // drops the home unless it is a calendar too.
  auto listing = propfind(*home, "1", kListingProps);
  if (!listing) return forward_error(listing);
  const auto& [root, answered] = *listing;

  std::vector<RemoteCalendar> out;
  for (const auto& response : parse_multistatus(root)) {
    const xml::XmlElement* type = xml::find(response.props, xml::kDav, "resourcetype");
    if (!type || !holds_child(*type, xml::kCalDav, "calendar")) continue;
    if (holds_child(*type, xml::kCalendarServer, "subscribed")) continue;  // a read-only feed, not a calendar
    if (!can_hold_events(response.props)) continue;                      // tasks or journals only
    // The id becomes an absolute URL based on the address that answered, which can differ from the
    // account's host after a redirect. One unresolvable href fails the whole listing.
    auto id = url::resolve(answered, response.href);
    if (!id) return tl::unexpected(url_error(id.error()));
    RemoteCalendar c;
    c.remote_id = id->text();
    c.name = xml::text(response.props, xml::kDav, "displayname").value_or(last_segment(response.href));
    // Keeps # and six hex digits: a colour with an alpha part, such as #FF2968FF, is stored as
    // #FF2968.
    if (auto color = xml::text(response.props, xml::kAppleIcal, "calendar-color")) c.color = color->substr(0, 7);
    c.readonly = is_readonly(response.props);
    // True for the first calendar that passes the filters above, since it is set before the entry
    // is added; skipped collections do not count.
    c.is_default = out.empty();
    out.push_back(std::move(c));
  }
  return out;
}

SyncError CalDavProvider::write_refusal(const CalDavAnswer& answer) {
  // A precondition is a CalDAV element inside the DAV error body, such as
  // supported-calendar-data, max-resource-size or no-uid-conflict.
  if (auto root = xml::parse(answer.body); root && xml::matches(*root, xml::kDav, "error")) {
    // The first CalDAV child decides and its element name goes into the text. An error body
    // holding only DAV elements, or one that is not XML, ends as read-only.
    for (const auto& child : root->children)
      if (child.ns == xml::kCalDav)
        return SyncError::other(fmt::format("{}: {}", http::status_text(answer.status), child.name));
  }
  return SyncError::read_only();
}

// Builds a path without scheme and host: the calendar /cal/work/ and the UID a@b give
// /cal/work/a_b.ics.
std::optional<std::string> CalDavProvider::new_remote_id(const std::string& calendar_remote_id, const std::string& uid) {
  std::string name = uid;
  if (is_uid_name(uid)) {
    for (char& c : name)
      if (c == '@') c = '_';
  } else {
    // A random name differs at each call, so the caller has to keep the returned id; it cannot be
    // derived again from the UID.
    name = model::new_uuid();
  }
  auto parsed = url::parse(calendar_remote_id);
  // A calendar id that does not parse as an absolute URL is taken to be a path already.
  std::string calendar = parsed ? parsed->path() : calendar_remote_id;
  while (calendar.ends_with("/")) calendar.pop_back();
  return fmt::format("{}/{}.ics", calendar, name);
}

std::optional<std::string> CalDavProvider::instance_remote_id(const std::string& series_remote_id, const When&) {
  return series_remote_id;  // an override lives in its series' resource
}
