/*
 * Handlers in Hold() and tests in the WaitUntil calls all sleep on one condition variable under
 * one mutex, so every state change notifies all of them and each rechecks its own condition.
 */
#include "support/hold_gate.h"

#include <algorithm>

namespace corvanta::testing {

bool HoldGate::Hold() {
  std::unique_lock lock(mu_);
  const std::uint64_t ticket = issued_++;
  ++held_;
  cv_.notify_all();
  cv_.wait(lock, [&] { return closed_ || open_ || ticket < released_; });
  --held_;
  cv_.notify_all();
  return !closed_;
}

void HoldGate::ReleaseOne() {
  std::lock_guard lock(mu_);
  ++released_;
  cv_.notify_all();
}

void HoldGate::ReleaseHeld() {
  std::lock_guard lock(mu_);
  // The maximum keeps releases made ahead of their holds: with issued_ at 2 and released_ at 3, it
  // stays 3 and ticket 2 still passes.
  released_ = std::max(released_, issued_);
  cv_.notify_all();
}

void HoldGate::Open() {
  std::lock_guard lock(mu_);
  open_ = true;
  cv_.notify_all();
}

void HoldGate::Close() {
  std::lock_guard lock(mu_);
  closed_ = true;
  cv_.notify_all();
}

int HoldGate::held() const {
  std::lock_guard lock(mu_);
  return held_;
}

bool HoldGate::WaitUntilHeld(int n, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, limit, [&] { return held_ >= n; });
}

bool HoldGate::WaitUntilNoneHeld(std::chrono::milliseconds limit) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, limit, [&] { return held_ == 0; });
}

}  // namespace corvanta::testing
