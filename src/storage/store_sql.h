#pragma once

#include <array>
#include <cstddef>
#include <string>

#include "storage/instant_key.h"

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
// a trip): sessions and messages are ordered by InstantKey, and among equal instants in the
// order they were inserted (rowid).
inline const std::array<std::string, kStatementCount> kStatementText = {
    "INSERT INTO sessions (id, tool_type, title, created_at, updated_at, metadata) VALUES (?, ?, ?, ?, ?, ?)",
    "SELECT id, tool_type, title, created_at, updated_at, metadata FROM sessions WHERE id = ?",
    "SELECT id, tool_type, title, created_at, updated_at, metadata FROM sessions ORDER BY " + InstantKey("updated_at") +
        " DESC, rowid LIMIT ?",
    "INSERT INTO messages (id, session_id, role, content, timestamp) VALUES (?, ?, ?, ?, ?)",
    "UPDATE sessions SET updated_at = ? WHERE id = ?",
    "SELECT id, session_id, role, content, timestamp FROM messages WHERE session_id = ? ORDER BY " +
        InstantKey("timestamp") + ", rowid",
};

}  // namespace corvanta::storage::sql
