#pragma once

#include <cstdint>
#include <string>

#include "common/error.h"
#include "event_generator.h"

namespace corvanta::guifuzz {

// What a seed starts from, besides its events. Chosen from the seed alone, so that a replay of
// a run's log starts where the run started.
struct StartState {
  bool withKey = false;    // the workspace at once; otherwise the sign-in screen
  int storedSessions = 0;  // in the database before start
  int replyDelayMs = 0;    // how long the stand-in service takes to answer a chat request
  bool screenReader = false;
};

[[nodiscard]] StartState ChooseStartState(std::uint64_t seed);
[[nodiscard]] std::string DescribeStartState(const StartState& state);

// Writes the configuration (pointing at the stand-in service at `baseURL`), with a key issued
// for `account` when `state.withKey`, and the stored sessions, into the data folder of HOME.
[[nodiscard]] Status PrepareHome(const StartState& state, std::uint64_t seed, const std::string& baseURL,
                                 const Account& account);

}  // namespace corvanta::guifuzz
