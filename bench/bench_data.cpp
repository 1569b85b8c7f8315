/*
 * Builds benchmark texts and databases from a seeded generator. Every random choice draws from one
 * Random passed by reference, so adding, dropping or reordering a draw changes everything
 * generated after it. For a database, StartDatabase lets the real store create the schema and
 * close the file; a BulkWriter then reopens it and inserts all rows in one transaction, ended by
 * Commit. WriteConversationDB and WriteHistoryDB differ in insertion order: the first writes
 * session by session, the second writes messages in time order and the session rows last.
 * GenerateData chooses the plan, folder and seed for each data set.
 */
#include "bench_data.h"

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "common/file_io.h"
#include "common/local_time.h"
#include "config/config.h"
#include "storage/db_time.h"
#include "storage/sqlite_store.h"
#include "storage/store_sql.h"

namespace corvanta::bench {
namespace {

// Each word must start with a lower-case ASCII letter, because AppendSentence capitalises by
// arithmetic on the first byte. LongParagraph and LogLines also rely on the words being ASCII when
// they cut at a byte count.
constexpr std::array<std::string_view, 64> kWords = {
    "the",      "message",   "service", "answer",    "question", "because",   "database", "window",
    "session",  "thread",    "reply",   "should",    "could",    "model",     "request",  "latency",
    "history",  "context",   "simple",  "example",   "function", "return",    "value",    "string",
    "compile",  "release",   "memory",  "cache",     "layout",   "paint",     "scroll",   "widget",
    "a",        "an",        "of",      "to",        "in",       "and",       "is",       "it",
    "we",       "you",       "they",    "that",      "this",     "with",      "for",      "on",
    "quickly",  "slowly",    "maybe",   "probably",  "however",  "therefore", "although", "because",
    "tomorrow", "yesterday", "morning", "afternoon", "version",  "upgrade",   "network",  "offline",
};

// Common CJK phrases (three bytes per character).
constexpr std::array<std::string_view, 12> kCJK = {
    "你好，",
    "今天天气很好。",
    "我们明天见。",
    "这个问题很有意思。",
    "请再解释一下。",
    "数据库已经打开了。",
    "ありがとうございます。",
    "少々お待ちください。",
    "会議は三時からです。",
    "안녕하세요. ",
    "감사합니다. ",
    "谢谢你的帮助！",
};

// What a JSON writer has to escape, and text that must pass through raw.
constexpr std::array<std::string_view, 17> kTricky = {
    "\"quoted\"", "C:\\path\\to\\file", "\n",           "\r\n",         "\t",       "<b>bold</b>",
    "a & b",      "x < y > z",          "\xE2\x80\xA8", "\xE2\x80\xA9", "\x01\x1F", "😀",
    "👍🏽",   "中文字符",           "/slash/",      "\x7F",         "\b\f",
};

// Writes 4 to 16 words and closes with punctuation plus one space, so sentences can be appended
// back to back; BuildText strips the last space. In tricky mode about one word in five is replaced
// by a kTricky piece, which is left as it stands even in first position.
void AppendSentence(Random& rng, std::string& out, bool tricky) {
  const int words = static_cast<int>(rng.Between(4, 16));
  for (int w = 0; w < words; ++w) {
    if (w > 0) out.push_back(' ');
    if (tricky && rng.Chance(20)) {
      out.append(kTricky[rng.Below(kTricky.size())]);
      continue;
    }
    std::string_view word = kWords[rng.Below(kWords.size())];
    if (w == 0) {
      out.push_back(static_cast<char>(word[0] - 'a' + 'A'));
      out.append(word.substr(1));
    } else {
      out.append(word);
    }
  }
  out.append(rng.Chance(15) ? "? " : ". ");
}

// Picks a target size first (60% up to 400 bytes, 30% up to 2000, 10% up to 8192), then appends
// whole sentences or phrases until it is reached. The result can therefore run past the target,
// and the steps after the loop bring it back within limits.
std::string BuildText(Random& rng, bool tricky) {
  std::size_t target = 0;
  const auto kind = rng.Below(100);
  if (kind < 60) {
    target = static_cast<std::size_t>(rng.Between(20, 400));
  } else if (kind < 90) {
    target = static_cast<std::size_t>(rng.Between(400, 2000));
  } else {
    target = static_cast<std::size_t>(rng.Between(2000, 8192));
  }
  const bool cjk = rng.Chance(16);
  // The size test comes first, so texts of 300 bytes or less consume no draw here. SIZE_MAX below
  // means the break position is never reached.
  const bool paragraphs = target > 300 && rng.Chance(60);
  std::size_t nextBreak = paragraphs ? static_cast<std::size_t>(rng.Between(150, 700)) : SIZE_MAX;

  std::string out;
  out.reserve(target + 64);
  while (out.size() < target) {
    // Breaks fall only between sentences or phrases. Spaces before the break are trimmed, and the
    // next break is measured from the start of the new paragraph.
    if (out.size() >= nextBreak) {
      while (!out.empty() && out.back() == ' ') out.pop_back();
      out.append("\n\n");
      nextBreak = out.size() + static_cast<std::size_t>(rng.Between(150, 700));
    }
    if (cjk) {
      out.append(kCJK[rng.Below(kCJK.size())]);
      if (tricky && rng.Chance(25)) out.append(kTricky[rng.Below(kTricky.size())]);
    } else {
      AppendSentence(rng, out, tricky);
    }
  }
  // Cut back to 8 KB at a character boundary (whole phrases are at most a few bytes over).
  if (out.size() > 8192) {
    // out[cut] is the first byte to be dropped. While it is a UTF-8 continuation byte (10xxxxxx),
    // the cut would split a character, so it moves back to the lead byte: a three-byte character
    // at 8190 to 8192 gives cut = 8190 and goes as a whole.
    std::size_t cut = 8192;
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    out.resize(cut);
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  // Trimming can take a text just under the 20-byte minimum: a 20-byte sentence loses its final
  // space, and the 19 bytes left become 35 with this suffix.
  if (out.size() < 20) out.append(" (short message)");
  return out;
}

}  // namespace

// Overshoots by at most a word, then cuts to the exact length, possibly inside a word. A space
// left at the end becomes a full stop rather than being removed, which keeps the length exact.
// Zero bytes give an empty string.
std::string LongParagraph(std::size_t bytes, Random& rng) {
  std::string out;
  out.reserve(bytes + 128);
  while (out.size() < bytes) {
    if (!out.empty()) out.push_back(' ');
    out.append(kWords[rng.Below(kWords.size())]);
  }
  out.resize(bytes);
  if (!out.empty() && out.back() == ' ') out.back() = '.';
  return out;
}

std::string LogLines(std::size_t bytes, Random& rng) {
  static constexpr std::array<std::string_view, 4> kLevels = {"INFO ", "DEBUG", "WARN ", "ERROR"};
  std::string out;
  out.reserve(bytes + 256);
  char head[64];
  // The line number doubles as a millisecond count, so each line is stamped 1 ms after the one
  // before: n = 61234 prints 09:01:01.234.
  for (int n = 0; out.size() < bytes; ++n) {
    std::snprintf(head, sizeof head, "2024-03-05 09:%02d:%02d.%03d %s [worker-%d] ", (n / 60000) % 60, (n / 1000) % 60,
                  n % 1000, kLevels[rng.Below(kLevels.size())].data(), static_cast<int>(rng.Below(8)));
    out.append(head);
    const std::size_t lineEnd = out.size() + static_cast<std::size_t>(rng.Between(10, 80));
    while (out.size() < lineEnd) {
      out.append(kWords[rng.Below(kWords.size())]);
      out.push_back(' ');
    }
    // The inner loop runs at least once and ends each word with a space, so this replaces that
    // last space and no word is lost.
    out.back() = '\n';
  }
  // The cut is exact, so the last line may be partial and lack its line break.
  out.resize(bytes);
  return out;
}

namespace {

// The store's statements, prepared on a plain connection that only the generator uses.
class BulkWriter {
 public:
  // Statements are finalised before the connection closes; null handles are harmless here, so a
  // failed Open needs no extra cleanup. If Commit was not reached, closing rolls the transaction
  // back and none of the inserted rows stay.
  ~BulkWriter() {
    sqlite3_finalize(insertSession_);
    sqlite3_finalize(insertMessage_);
    sqlite3_close_v2(db_);
  }

  Status Open(const std::string& path) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) return Failure("open");
    // Speed for the one-off load only: neither setting is kept in the file.
    if (auto s = Exec("PRAGMA synchronous=OFF; PRAGMA journal_mode=MEMORY; PRAGMA cache_size=-131072;"); !s) {
      return s;
    }
    if (!Prepare(storage::sql::kInsertSession, &insertSession_) ||
        !Prepare(storage::sql::kInsertMessage, &insertMessage_)) {
      return Failure("prepare");
    }
    return Exec("BEGIN");
  }

  Status Commit() { return Exec("COMMIT"); }

  Status Session(std::initializer_list<std::string_view> values) { return Run(insertSession_, values); }
  Status Message(std::initializer_list<std::string_view> values) { return Run(insertMessage_, values); }

 private:
  bool Prepare(storage::sql::Statement which, sqlite3_stmt** out) {
    const std::string_view text = storage::sql::kStatementText[which];
    return sqlite3_prepare_v2(db_, text.data(), static_cast<int>(text.size()), out, nullptr) == SQLITE_OK;
  }

  // Binds the values as text to parameters 1, 2, 3 and so on, so callers must pass them in the
  // statement's parameter order. SQLITE_STATIC makes no copy: the strings have to live until the
  // step is done, which holds for locals and temporaries in the calling expression.
  Status Run(sqlite3_stmt* stmt, std::initializer_list<std::string_view> values) {
    int i = 1;
    for (std::string_view v : values) {
      sqlite3_bind_text(stmt, i++, v.data(), static_cast<int>(v.size()), SQLITE_STATIC);
    }
    const int rc = sqlite3_step(stmt);
    // Resetting on failure too leaves the statement ready for new bindings, and the connection
    // still reports the failed step's error for Failure to read.
    sqlite3_reset(stmt);
    if (rc != SQLITE_DONE) return Failure("insert");
    return {};
  }

  Status Exec(const char* sql) {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) return Failure(sql);
    return {};
  }

  Status Failure(std::string_view what) {
    // SQLite leaves the handle null only when it cannot allocate it; after other open errors the
    // handle exists and carries the message.
    return Fail(std::string(what) + ": " + (db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory"));
  }

  sqlite3* db_ = nullptr;
  sqlite3_stmt* insertSession_ = nullptr;
  sqlite3_stmt* insertMessage_ = nullptr;
};

// A fixed instant, midnight UTC on 1 January 2024, so the data does not depend on the day it is
// generated. Titles and stored times are formatted in the local zone, so their text can differ
// between machines.
SysTime BaseTime() { return SysTime(std::chrono::sys_days(std::chrono::year(2024) / 1 / 1)); }

std::string TitleAt(const ZonedTime& t) {
  const CivilTime c = ToCivil(t);
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "New Session - %04lld-%02u-%02u %02u:%02u", static_cast<long long>(c.year),
                c.month, c.day, c.hour, c.minute);
  return buffer;
}

// A random step forward, with sub-second digits as the local clock gives them.
SysTime After(Random& rng, SysTime t, int maxSeconds) {
  // At least one whole second is added, so successive times strictly increase.
  return t + std::chrono::seconds(rng.Between(1, maxSeconds)) + Nanoseconds(rng.Below(1'000'000'000));
}

Status WriteSession(BulkWriter& out, Random& rng, const std::string& title, SysTime created, SysTime updated,
                    int messages, int maxStep) {
  const std::string id = BenchUUID(rng);
  const std::string createdText = storage::FormatDBTime(InLocalZone(created));
  const std::string updatedText = storage::FormatDBTime(InLocalZone(updated));
  // The session row goes in before its messages. Its updated time is the caller's value and is not
  // derived from the last message.
  if (auto s = out.Session({id, "chat", title, createdText, updatedText, "{}"}); !s) return s;
  SysTime t = created;
  for (int m = 0; m < messages; ++m) {
    t = After(rng, t, maxStep);
    const std::string messageID = BenchUUID(rng);
    const std::string content = MixedText(rng);
    const std::string timestamp = storage::FormatDBTime(InLocalZone(t));
    if (auto s = out.Message({messageID, id, m % 2 == 0 ? "user" : "assistant", content, timestamp}); !s) return s;
  }
  return {};
}

// `total` messages spread over `sessions`, each with at least one when there are enough.
std::vector<int> SpreadMessages(Random& rng, int sessions, int total) {
  std::vector<int> counts(static_cast<std::size_t>(sessions), 0);
  if (sessions == 0) return counts;
  // With 200 messages over 20 sessions the average is 10, so each count is drawn from 1 to 19,
  // which averages 10 again. With fewer messages than sessions the average is 0 and all counts
  // start at zero.
  const int average = total / sessions;
  long long sum = 0;
  for (int& c : counts) {
    c = average > 0 ? static_cast<int>(rng.Between(1, 2 * average - 1)) : 0;
    sum += c;
  }
  // Walks round the sessions, one message at a time, until the sum is exact. When the average is
  // at least 1, no count drops below 1, and the total is large enough for the loop to end. When it
  // is 0, the first `total` sessions get one message each.
  for (std::size_t i = 0; sum != total; i = (i + 1) % counts.size()) {
    if (sum < total) {
      ++counts[i];
      ++sum;
    } else if (counts[i] > 1 || (counts[i] > 0 && average == 0)) {
      --counts[i];
      --sum;
    }
  }
  return counts;
}

}  // namespace

std::uint64_t Random::Next() {
  // Unsigned overflow wraps by definition, and because the step is odd the state passes through
  // all 2^64 values before repeating.
  std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

std::string MixedText(Random& rng) { return BuildText(rng, false); }
std::string TrickyText(Random& rng) { return BuildText(rng, true); }

std::string BenchUUID(Random& rng) {
  std::array<unsigned char, 16> b{};
  for (std::size_t i = 0; i < b.size(); i += 8) {
    std::uint64_t v = rng.Next();
    // Bytes are taken by shifting, lowest first, so the text does not depend on the machine's byte
    // order.
    for (std::size_t j = 0; j < 8; ++j) b[i + j] = static_cast<unsigned char>(v >> (8 * j));
  }
  // Puts the version digit 4 in the high half of byte 6 (0xAB becomes 0x4B) and the variant bits
  // 10 at the top of byte 8 (0xFF becomes 0xBF).
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s;
  s.reserve(36);
  for (std::size_t i = 0; i < b.size(); ++i) {
    // Hyphens before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 grouping: 32 digits and 4 hyphens,
    // 36 characters.
    if (i == 4 || i == 6 || i == 8 || i == 10) s.push_back('-');
    s.push_back(kHex[b[i] >> 4]);
    s.push_back(kHex[b[i] & 0xF]);
  }
  return s;
}

// The chat benchmark finds its sessions by comparing titles with this text, so the wording may
// change only here, and the counts within one plan should differ.
std::string FeaturedTitle(int messages) { return "Bench session: " + std::to_string(messages) + " messages"; }

// A fresh "<dataDir>/corvanta.db" with the schema exactly as the program makes it, open in `out`.
Status StartDatabase(const std::string& dataDir, BulkWriter& out) {
  if (auto s = MkdirAll(dataDir); !s) return s;
  const std::string path = dataDir + "/corvanta.db";
  ::unlink(path.c_str());
  {
    auto store = storage::NewSQLiteStore(dataDir);
    if (!store) return FailWrap("create " + path, store.error());
    if (auto s = (*store)->Close(); !s) return s;
  }
  if (auto s = out.Open(path); !s) return FailWrap(path, s.error());
  return {};
}

Status WriteConversationDB(const std::string& dataDir, const DBPlan& plan, std::uint64_t seed) {
  BulkWriter out;
  if (auto s = StartDatabase(dataDir, out); !s) return s;

  Random rng(seed);
  const SysTime base = BaseTime();
  // Ordinary sessions over the year before the featured ones.
  const std::vector<int> counts = SpreadMessages(rng, plan.otherSessions, plan.otherMessages);
  for (int i = 0; i < plan.otherSessions; ++i) {
    // Creation falls within 300 days of the base and the last update at most 30 days later, so
    // ordinary sessions end by day 330, well before the featured ones at about day 500.
    const SysTime created = base + std::chrono::seconds(rng.Below(300LL * 24 * 3600));
    const ZonedTime createdLocal = InLocalZone(created);
    const int n = counts[static_cast<std::size_t>(i)];
    const SysTime updated = n > 0 ? created + std::chrono::hours(rng.Between(1, 24 * 30)) : created;
    if (auto s = WriteSession(out, rng, TitleAt(createdLocal), created, updated, n, 600); !s) return s;
  }
  // Featured sessions: newer than all others, featured[0] newest. Their messages start well
  // before, a few seconds apart.
  for (std::size_t i = 0; i < plan.featured.size(); ++i) {
    // Each further featured session is updated one minute earlier, which keeps featured[0] on top.
    // Steps stay under 61 seconds, so even 100,000 messages span at most about 71 days from this
    // start.
    const SysTime created = base - std::chrono::days(400) + std::chrono::hours(static_cast<int>(i));
    const SysTime updated = base + std::chrono::days(500) - std::chrono::minutes(static_cast<int>(i));
    if (auto s = WriteSession(out, rng, FeaturedTitle(plan.featured[i]), created, updated, plan.featured[i], 60); !s) {
      return s;
    }
  }
  return out.Commit();
}

Status WriteHistoryDB(const std::string& dataDir, const HistoryPlan& plan, std::uint64_t seed) {
  BulkWriter out;
  if (auto s = StartDatabase(dataDir, out); !s) return s;
  Random rng(seed);
  struct Conversation {
    std::string id;
    SysTime created;
    SysTime updated;
    int count = 0;
  };
  std::vector<Conversation> sessions;
  sessions.reserve(static_cast<std::size_t>(plan.sessions));
  SysTime t = BaseTime() - std::chrono::days(730);
  std::size_t current = 0;
  for (int i = 0; i < plan.messages; ++i) {
    // Every seventh gap can last up to an hour, the others up to a minute and a half.
    t = After(rng, t, i % 7 == 0 ? 3600 : 90);
    // The chance of a new conversation is `left` out of the messages still to write. With 20
    // conversations and 300 messages, the first is forced and the second message has odds of 19 in
    // 299. Once as many messages remain as conversations, the odds are certain, so the plan is met
    // if it has at least as many messages as conversations.
    const int left = plan.sessions - static_cast<int>(sessions.size());
    // A new conversation with the odds that end at exactly plan.sessions of them.
    if (sessions.empty() ||
        (left > 0 && rng.Below(static_cast<std::uint64_t>(plan.messages - i)) < static_cast<std::uint64_t>(left))) {
      sessions.push_back({BenchUUID(rng), t, t, 0});
      current = sessions.size() - 1;
    } else if (rng.Chance(15)) {
      // Back to one of the recent conversations.
      const std::size_t recent = std::min<std::size_t>(sessions.size(), 20);
      // Counts back from the newest conversation, over the last 20 started at most. `recent` is at
      // least 1 here, because an empty list took the first branch.
      current = sessions.size() - 1 - static_cast<std::size_t>(rng.Below(recent));
    }
    Conversation& c = sessions[current];
    const std::string messageID = BenchUUID(rng);
    const std::string content = MixedText(rng);
    const std::string timestamp = storage::FormatDBTime(InLocalZone(t));
    if (auto s = out.Message({messageID, c.id, c.count % 2 == 0 ? "user" : "assistant", content, timestamp}); !s) {
      return s;
    }
    ++c.count;
    c.updated = t;
  }
  // Session rows come last because their updated time is known only now. The messages already name
  // these ids; that works since SQLite leaves foreign key checks off by default and Open does not
  // turn them on.
  for (const Conversation& c : sessions) {
    const ZonedTime created = InLocalZone(c.created);
    if (auto s = out.Session({c.id, "chat", TitleAt(created), storage::FormatDBTime(created),
                              storage::FormatDBTime(InLocalZone(c.updated)), "{}"});
        !s) {
      return s;
    }
  }
  return out.Commit();
}

SearchScale FullSearchScale() { return {{10000, 200000}, {100000, 1000000}}; }
SearchScale SmokeSearchScale() { return {{20, 300}, {40, 600}}; }

// The big set adds up to 10,000 sessions and 200,000 messages, featured ones included. Sizes in
// openSizes and historySizes must also appear in growth.featured, or the chat benchmark stops when
// it looks them up; mainHistory must be one of historySizes for its row to be printed.
Scale FullScale() {
  Scale s;
  s.big = DBPlan{{10000, 10}, 9998, 200000 - 10010};
  s.growth = DBPlan{{10, 100, 1000, 10000, 100000}, 0, 0};
  s.manySessions = DBPlan{{}, 100000, 0};
  s.openSizes = {100, 1000, 10000, 100000};
  s.historySizes = {10, 100, 1000, 10000};
  s.mainHistory = 1000;
  s.chatCalls = 200;
  s.encodeMessages = 2000;
  s.repeats = 7;
  return s;
}

Scale SmokeScale() {
  Scale s;
  s.big = DBPlan{{300, 10}, 20, 200};
  s.growth = DBPlan{{10, 100, 300}, 0, 0};
  s.manySessions = DBPlan{{}, 200, 0};
  s.openSizes = {100, 300};
  s.historySizes = {10, 100};
  s.mainHistory = 100;
  s.chatCalls = 3;
  s.encodeMessages = 20;
  s.repeats = 1;
  return s;
}

Status PrepareHome(const DataPaths& paths) {
  const char* old = std::getenv("HOME");
  // Copied because the pointer from getenv may no longer be valid once setenv has run.
  const std::string saved = old != nullptr ? old : "";
  ::setenv("HOME", paths.home().c_str(), 1);
  config::Config cfg = config::DefaultConfig();
  Status sealed = cfg.SetAPIKey("sk-bench0123456789abcdefghijklmnopqrstuvwx");
  // HOME is put back before the result is checked, so a failure restores it too, and a variable
  // that was unset becomes unset again rather than empty. The change is process-wide while it
  // lasts.
  if (old != nullptr) {
    ::setenv("HOME", saved.c_str(), 1);
  } else {
    ::unsetenv("HOME");
  }
  if (!sealed) return FailWrap("seal the API key", sealed.error());
  return {};
}

// Each set has its own seed, so its random draws are the same whether it is generated alone or
// with others, in any order. The first failure ends the run and leaves the sets already written in
// place.
Status GenerateData(const DataPaths& paths, const Scale& scale, const std::vector<DataSet>& sets) {
  for (DataSet set : sets) {
    switch (set) {
      case DataSet::kBig:
        if (auto s = WriteConversationDB(paths.bigData(), scale.big, kSeed); !s) return s;
        if (auto s = PrepareHome(paths); !s) return s;
        break;
      case DataSet::kGrowth:
        if (auto s = WriteConversationDB(paths.growthData(), scale.growth, kSeed + 1); !s) return s;
        break;
      case DataSet::kSessions:
        if (auto s = WriteConversationDB(paths.sessionsData(), scale.manySessions, kSeed + 2); !s) return s;
        break;
    }
  }
  return {};
}

}  // namespace corvanta::bench
