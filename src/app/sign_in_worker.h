#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "app/secret_string.h"
#include "common/error.h"

namespace corvanta::app {

// What one sign-in attempt needs, copied off the UI thread's state.
struct SignInRequest {
  std::string email;
  SecretString password;
  std::string baseURL;
  std::chrono::steady_clock::time_point deadline;
};

// Called once, on the worker thread, with the issued key or the error.
using SignInOutcomeHandler = std::function<void(Result<std::string>)>;

// Runs the sign-in on a detached thread: a fresh AuthClient for the base URL, then
// LoginAndGetAPIKey. The worker touches nothing but its request; the password copy is wiped
// before `onOutcome` runs. Fails only when no thread can be started.
[[nodiscard]] Status StartSignInWorker(SignInRequest request, SignInOutcomeHandler onOutcome);

}  // namespace corvanta::app
