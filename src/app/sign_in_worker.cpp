#include "app/sign_in_worker.h"

#include <system_error>
#include <thread>

#include "api/auth_client.h"

namespace corvanta::app {
namespace {

void RunSignIn(SignInRequest& request, const SignInOutcomeHandler& onOutcome) {
  Result<std::string> outcome = [&] {
    auto client = api::NewAuthClient(request.baseURL);
    // A worker whose attempt has been given up stops waiting on the network instead of lingering.
    client->SetDeadline(request.deadline);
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
