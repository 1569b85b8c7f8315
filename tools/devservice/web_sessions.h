#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvanta::devservice {

struct WebSessionLimits {
  std::size_t maxPending = 1024;
  std::size_t maxSessions = 256;
  std::size_t tokensPerSession = 16;
  std::chrono::seconds pendingLifetime = std::chrono::minutes(30);
  std::chrono::seconds sessionLifetime = std::chrono::hours(12);
};

// The browser-side state of the web sign-in: pre-sessions (a visitor who fetched the login
// page, bound to the token in that page) and signed-in sessions (with the tokens of the
// pages they were served). Both tables are bounded: expired entries go first, then the
// oldest. Thread-safe.
class WebSessions {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  using Limits = WebSessionLimits;

  struct Pending {
    std::string id;    // the pre-session cookie's value
    std::string csrf;  // the token of the login page served with it
  };

  explicit WebSessions(Limits limits = Limits{}, Clock clock = std::chrono::steady_clock::now);

  [[nodiscard]] Pending NewPending();
  // Whether `id` is a live pre-session whose token is `csrf`.
  [[nodiscard]] bool CheckPending(std::string_view id, std::string_view csrf);
  void DropPending(std::string_view id);

  // A signed-in session for `email`; returns its cookie value.
  [[nodiscard]] std::string NewSession(std::string email);
  // The signed-in e-mail, when `id` is a live session.
  [[nodiscard]] std::optional<std::string> SessionEmail(std::string_view id);
  // A new single-use token for the session, or none when the session is not live.
  [[nodiscard]] std::optional<std::string> NewSessionToken(std::string_view id);
  // Uses up `csrf` when it was issued to the live session `id`.
  [[nodiscard]] bool ConsumeSessionToken(std::string_view id, std::string_view csrf);

 private:
  struct PendingEntry {
    std::string csrf;
    std::chrono::steady_clock::time_point created;
  };
  struct SessionEntry {
    std::string email;
    std::vector<std::string> tokens;  // oldest first
    std::chrono::steady_clock::time_point created;
  };

  template <class Entry>
  void MakeRoom(std::map<std::string, Entry, std::less<>>& table, std::size_t max, std::chrono::seconds lifetime);

  Limits limits_;
  Clock clock_;
  std::mutex mu_;
  std::map<std::string, PendingEntry, std::less<>> pending_;
  std::map<std::string, SessionEntry, std::less<>> sessions_;
};

}  // namespace corvanta::devservice
