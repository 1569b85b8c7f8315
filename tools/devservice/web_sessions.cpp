#include "web_sessions.h"

#include <algorithm>

#include "secure_random.h"

namespace corvanta::devservice {

namespace {

constexpr std::size_t kIDLength = 40;
constexpr std::size_t kTokenLength = 40;

}  // namespace

WebSessions::WebSessions(Limits limits, Clock clock) : limits_(limits), clock_(std::move(clock)) {}

template <class Entry>
void WebSessions::MakeRoom(std::map<std::string, Entry, std::less<>>& table, std::size_t max,
                           std::chrono::seconds lifetime) {
  const auto now = clock_();
  std::erase_if(table, [&](const auto& item) { return now - item.second.created >= lifetime; });
  while (!table.empty() && table.size() >= max) {
    auto oldest = std::min_element(table.begin(), table.end(),
                                   [](const auto& a, const auto& b) { return a.second.created < b.second.created; });
    table.erase(oldest);
  }
}

WebSessions::Pending WebSessions::NewPending() {
  Pending p{RandomAlphanumeric(kIDLength), RandomAlphanumeric(kTokenLength)};
  std::lock_guard lock(mu_);
  MakeRoom(pending_, limits_.maxPending, limits_.pendingLifetime);
  pending_[p.id] = PendingEntry{p.csrf, clock_()};
  return p;
}

bool WebSessions::CheckPending(std::string_view id, std::string_view csrf) {
  std::lock_guard lock(mu_);
  auto it = pending_.find(id);
  if (it == pending_.end()) return false;
  // An entry whose age equals the lifetime exactly already counts as expired.
  if (clock_() - it->second.created >= limits_.pendingLifetime) {
    pending_.erase(it);
    return false;
  }
  // A match does not use up the token, so the same form can be checked again until DropPending or
  // expiry.
  return ConstantTimeEqual(it->second.csrf, csrf);
}

void WebSessions::DropPending(std::string_view id) {
  std::lock_guard lock(mu_);
  if (auto it = pending_.find(id); it != pending_.end()) pending_.erase(it);
}

std::string WebSessions::NewSession(std::string email) {
  std::string id = RandomAlphanumeric(kIDLength);
  std::lock_guard lock(mu_);
  MakeRoom(sessions_, limits_.maxSessions, limits_.sessionLifetime);
  sessions_[id] = SessionEntry{std::move(email), {}, clock_()};
  return id;
}

std::optional<std::string> WebSessions::SessionEmail(std::string_view id) {
  std::lock_guard lock(mu_);
  auto it = sessions_.find(id);
  if (it == sessions_.end()) return std::nullopt;
  // The age runs from sign-in; looking a session up does not extend it.
  if (clock_() - it->second.created >= limits_.sessionLifetime) {
    sessions_.erase(it);
    return std::nullopt;
  }
  return it->second.email;
}

std::optional<std::string> WebSessions::NewSessionToken(std::string_view id) {
  std::string token = RandomAlphanumeric(kTokenLength);
  std::lock_guard lock(mu_);
  auto it = sessions_.find(id);
  if (it == sessions_.end() || clock_() - it->second.created >= limits_.sessionLifetime) return std::nullopt;
  auto& tokens = it->second.tokens;
  // With the default of 16, the 17th token pushes out the first, and a form still holding that one
  // is then refused.
  if (tokens.size() >= limits_.tokensPerSession) tokens.erase(tokens.begin());
  tokens.push_back(token);
  return token;
}

bool WebSessions::ConsumeSessionToken(std::string_view id, std::string_view csrf) {
  std::lock_guard lock(mu_);
  auto it = sessions_.find(id);
  if (it == sessions_.end() || clock_() - it->second.created >= limits_.sessionLifetime) return false;
  auto& tokens = it->second.tokens;
  auto match =
      std::find_if(tokens.begin(), tokens.end(), [&](const std::string& t) { return ConstantTimeEqual(t, csrf); });
  if (match == tokens.end()) return false;
  tokens.erase(match);
  return true;
}

}  // namespace corvanta::devservice
