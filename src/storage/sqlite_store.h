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
  [[nodiscard]] Status SaveMessage(const Message& message);
  // Oldest first.
  [[nodiscard]] Result<std::vector<Message>> GetMessages(std::string_view sessionID);
  // Closes the database; later calls fail.
  [[nodiscard]] Status Close();

 private:
  friend Result<std::string> ReadPragmaForTesting(SQLiteStore& store, std::string_view name);
  std::unique_ptr<Impl> impl_;
};

// Opens (creating when missing) "<dataDir>/corvanta.db" and runs the schema script.
[[nodiscard]] Result<std::unique_ptr<SQLiteStore>> NewSQLiteStore(std::string_view dataDir);

}  // namespace corvanta::storage
