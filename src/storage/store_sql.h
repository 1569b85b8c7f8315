#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace corvanta::storage::sql {

// Run as one script every time the store opens; existing tables and indexes are left alone.
inline constexpr const char* kSchema = R"(
CREATE TABLE IF NOT EXISTS sessions (
    id TEXT PRIMARY KEY,
    tool_type TEXT NOT NULL,
    title TEXT NOT NULL,
    created_at DATETIME NOT NULL,
    updated_at DATETIME NOT NULL,
    metadata TEXT
);
CREATE TABLE IF NOT EXISTS messages (
    id TEXT PRIMARY KEY,
    session_id TEXT NOT NULL,
    role TEXT NOT NULL,
    content TEXT NOT NULL,
    timestamp DATETIME NOT NULL,
    FOREIGN KEY (session_id) REFERENCES sessions(id) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS idx_sessions_created_at ON sessions(created_at DESC);
CREATE INDEX IF NOT EXISTS idx_messages_session_id ON messages(session_id);
CREATE INDEX IF NOT EXISTS idx_messages_timestamp ON messages(timestamp);
)";

// Slots of the per-connection statement cache.
enum Statement : std::size_t {
  kInsertSession,
  kSelectSession,
  kListSessions,
  kInsertMessage,
  kTouchSession,
  kSelectMessages,
  kStatementCount,
};

// Times are stored as local time with their offset, so their texts sort as the instants they
// denote only while the offsets agree (not across a change to or from daylight saving time, or
// a trip). Sessions are ordered by instant in SQL, through the store's instant_key()
// (instant_key.h), ties in insertion order (rowid); messages are read in insertion order and
// put in order of their instants once read (a conversation is nearly always in that order
// already, and sorting its rows in SQLite would copy every text through a sorter).
inline constexpr std::array<std::string_view, kStatementCount> kStatementText = {
    "INSERT INTO sessions (id, tool_type, title, created_at, updated_at, metadata) VALUES (?, ?, ?, ?, ?, ?)",
    "SELECT id, tool_type, title, created_at, updated_at, metadata FROM sessions WHERE id = ?",
    "SELECT id, tool_type, title, created_at, updated_at, metadata FROM sessions "
    "ORDER BY instant_key(updated_at) DESC, rowid LIMIT ?",
    "INSERT INTO messages (id, session_id, role, content, timestamp) VALUES (?, ?, ?, ?, ?)",
    "UPDATE sessions SET updated_at = ? WHERE id = ?",
    "SELECT id, session_id, role, content, timestamp FROM messages WHERE session_id = ? ORDER BY rowid",
};

}  // namespace corvanta::storage::sql
