#include "app/sign_in_worker.h"

#include <system_error>
#include <thread>

#include "api/auth_client.h"

namespace corvanta::app {
namespace {

// Hands the attempt's deadline to the client when it can take one, so a worker whose attempt
// has timed out stops waiting on the network instead of lingering.
template <class Client>
void ApplyDeadline(Client& client, std::chrono::steady_clock::time_point deadline) {
  if constexpr (requires { client.SetDeadline(deadline); }) {
    client.SetDeadline(deadline);
  }
}

void RunSignIn(SignInRequest& request, const SignInOutcomeHandler& onOutcome) {
  Result<std::string> outcome = [&] {
    auto client = api::NewAuthClient(request.baseURL);
    ApplyDeadline(*client, request.deadline);
    return client->LoginAndGetAPIKey(request.email, request.password.view());
  }();
  request.password.Clear();
  onOutcome(std::move(outcome));
}

}  // namespace

Status StartSignInWorker(SignInRequest request, SignInOutcomeHandler onOutcome) {
  try {
    std::thread([request = std::move(request), onOutcome = std::move(onOutcome)]() mutable {
      RunSignIn(request, onOutcome);
    }).detach();
  } catch (const std::system_error& e) {
    return Fail(std::string("could not start the sign-in: ") + e.what());
  }
  return {};
}

}  // namespace corvanta::app
