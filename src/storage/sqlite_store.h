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
  // Inserts the message, then sets its session's update time to now (outcome ignored).
  [[nodiscard]] Status SaveMessage(const Message& message);
  // Oldest first.
  [[nodiscard]] Result<std::vector<Message>> GetMessages(std::string_view sessionID);
  // Closes the database; later calls fail.
  [[nodiscard]] Status Close();
  // The database file as opened, for readers of their own (search keeps its own connection).
  [[nodiscard]] const std::string& Path() const;

 private:
  std::unique_ptr<Impl> impl_;
};

// Opens (creating when missing) "<dataDir>/corvanta.db" and runs the schema script.
[[nodiscard]] Result<std::unique_ptr<SQLiteStore>> NewSQLiteStore(std::string_view dataDir);

// The database's text form of a time, e.g. "2024-03-05 09:07:02.1234+01:00".
[[nodiscard]] std::string FormatDBTime(const ZonedTime& t);
// Reads a stored time text by the accepted forms; unreadable text gives ZeroTime().
[[nodiscard]] ZonedTime ParseDBTime(std::string_view text);

}  // namespace corvanta::storage
