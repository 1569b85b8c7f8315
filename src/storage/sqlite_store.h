#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/json_reader.h"
#include "common/local_time.h"
#include "storage/db_time.h"  // the time codec, for the callers that read and write stored times

namespace corvanta::storage {

// One message of a conversation, as kept in the database.
struct Message {
  std::string ID;
  std::string SessionID;
  std::string Role;
  std::string Content;
  ZonedTime Timestamp;
};

using Metadata = std::map<std::string, JSON>;

// One conversation. Messages is filled by GetSession only.
struct Session {
  std::string ID;
  std::string ToolType;
  std::string Title;
  ZonedTime CreatedAt;
  ZonedTime UpdatedAt;
  std::vector<Message> Messages;
  std::optional<storage::Metadata> Metadata;  // absent is stored as "null"
};

// Whether a save is a message's first or it saves again a message whose save failed before.
enum class SaveAttempt {
  // An ordinary save: a lock held by another program is waited for up to the busy timeout (5 s)
  // before the save fails as busy, and a message whose ID is already stored fails with SQLite's
  // unique-constraint error.
  kFirst,
  // A retry never waits for a lock: it tries once (busy timeout 0 for this call only) and fails
  // at once as busy, leaving the message for the next attempt, so unsaved messages add no
  // freezes of their own. A message whose own ID is already stored counts as saved, since an
  // earlier save can have stored it and still reported an error (a sync that failed after the
  // write, say): a retry never stores a message twice. Either way the session's update time is
  // then set, as by every save.
  kRetry,
};

// The handle on the conversation database. Safe to call from several threads at once.
class SQLiteStore {
 public:
  struct Impl;
  explicit SQLiteStore(std::unique_ptr<Impl> impl);
  ~SQLiteStore();
  SQLiteStore(const SQLiteStore&) = delete;
  SQLiteStore& operator=(const SQLiteStore&) = delete;

  [[nodiscard]] Status CreateSession(const Session& session);
  [[nodiscard]] Result<Session> GetSession(std::string_view id);
  // Newest update first; 0 gives none, a negative limit gives all.
  [[nodiscard]] Result<std::vector<Session>> ListSessions(std::int64_t limit);
  // Inserts the message with its own ID, session and timestamp, then sets its session's update
  // time to now (outcome ignored).
  [[nodiscard]] Status SaveMessage(const Message& message, SaveAttempt attempt = SaveAttempt::kFirst);
  // Oldest first.
  [[nodiscard]] Result<std::vector<Message>> GetMessages(std::string_view sessionID);
  // Closes the database; later calls fail.
  [[nodiscard]] Status Close();
  // The database file as opened, for readers of their own (search keeps its own connection).
  [[nodiscard]] const std::string& Path() const;

 private:
  friend Result<std::string> ReadPragmaForTesting(SQLiteStore& store, std::string_view name);
  std::unique_ptr<Impl> impl_;
};

// Opens (creating when missing) "<dataDir>/corvanta.db" and runs the schema script.
[[nodiscard]] Result<std::unique_ptr<SQLiteStore>> NewSQLiteStore(std::string_view dataDir);

}  // namespace corvanta::storage
