/*
 * Turns a seed into the conditions a run begins with, then sets them up on disk. ChooseStartState
 * draws the conditions, DescribeStartState puts them into a line of text, and PrepareHome carries
 * them out: it writes the configuration first and then, through StoreSessions, fills the database
 * in that configuration's data folder. The first step that fails ends the preparation with its
 * error.
 */
#include "start_state.h"

#include "api/auth_client.h"
#include "common/local_time.h"
#include "common/uuid.h"
#include "config/config.h"
#include "fuzz_random.h"
#include "fuzz_text.h"
#include "storage/sqlite_store.h"

namespace corvanta::guifuzz {
namespace {

// The choices of the start are drawn apart from those of the events.
constexpr std::uint64_t kStartStream = 0x9e3779b97f4a7c15ULL;

Status StoreSessions(int count, std::uint64_t seed, const std::string& dataDir) {
  Result<std::unique_ptr<storage::SQLiteStore>> store = storage::NewSQLiteStore(dataDir);
  if (!store) return FailWrap("open the store", store.error());
  // The extra 1 separates this generator from the one in ChooseStartState, so the content does not
  // repeat the draws that chose the state. IDs and times do not come from it and differ between
  // replays.
  Random random(seed ^ kStartStream ^ 1);
  const ZonedTime now = NowLocal();
  for (int i = 0; i < count; ++i) {
    storage::Session session;
    session.ID = NewUUIDv4();
    session.ToolType = "chat";
    // The second draw is made only when the first fails: about 10% of titles are empty, 45% are
    // "Stored N" and 45% are random text.
    session.Title = random.Percent(10)   ? std::string()
                    : random.Percent(50) ? "Stored " + std::to_string(i)
                                         : RandomText(random);
    session.CreatedAt = now;
    // Sessions lie an hour apart, oldest first: with a count of 3 they are 3, 2 and 1 hours old.
    // Their messages, seconds apart, never reach into the next session.
    session.CreatedAt.instant -= std::chrono::hours(count - i);
    session.UpdatedAt = session.CreatedAt;
    session.Metadata = storage::Metadata{};
    if (Status created = (*store)->CreateSession(session); !created)
      return FailWrap("store a session", created.error());
    const int messages = random.Between(0, 8);
    for (int m = 0; m < messages; ++m) {
      storage::Message message;
      message.ID = NewUUIDv4();
      message.SessionID = session.ID;
      message.Role = m % 2 == 0 ? "user" : "assistant";
      message.Content = random.Percent(3)   ? std::string()
                        : random.Percent(3) ? std::string(200'000, 'x')
                                            : RandomPastedText(random);
      message.Timestamp = session.CreatedAt;
      message.Timestamp.instant += std::chrono::seconds(m);
      if (Status saved = (*store)->SaveMessage(message); !saved) return FailWrap("store a message", saved.error());
    }
  }
  return (*store)->Close();
}

}  // namespace

StartState ChooseStartState(std::uint64_t seed) {
  // The order of the draws is part of what a seed means: adding or moving one changes the start
  // that a logged seed gives.
  Random random(seed ^ kStartStream);
  StartState state;
  state.withKey = random.Percent(60);
  state.storedSessions = random.Percent(30) ? 0 : random.Between(1, 60);
  constexpr int kDelays[] = {0, 0, 50, 300, 1500};
  state.replyDelayMs = random.Pick(kDelays);
  state.screenReader = random.Percent(50);
  return state;
}

std::string DescribeStartState(const StartState& state) {
  return std::string(state.withKey ? "the workspace (a key is stored)" : "the sign-in screen") + ", " +
         std::to_string(state.storedSessions) + " stored sessions, replies after " +
         std::to_string(state.replyDelayMs) + " ms, screen reader " + (state.screenReader ? "on" : "off");
}

Status PrepareHome(const StartState& state, std::uint64_t seed, const std::string& baseURL, const Account& account) {
  config::Config config = config::DefaultConfig();
  // Never the real service: the configuration names the stand-in from the first start on.
  config.APIBaseURL = baseURL;
  if (state.withKey) {
    Result<std::string> key = api::NewAuthClient(baseURL)->LoginAndGetAPIKey(account.email, account.password);
    if (!key) return FailWrap("sign in to the stand-in service", key.error());
    if (Status set = config.SetAPIKey(*key); !set) return FailWrap("store the key", set.error());
  } else if (Status saved = config.Save(); !saved) {
    return FailWrap("write the configuration", saved.error());
  }
  // With no sessions to store, the database is not opened here at all.
  if (state.storedSessions > 0) return StoreSessions(state.storedSessions, seed, config.DataDir);
  return {};
}

}  // namespace corvanta::guifuzz
