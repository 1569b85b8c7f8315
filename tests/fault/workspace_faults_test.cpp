// The chat workspace under faults of its two peers, the database and the service: the
// window keeps working, every message shows, and what is stored stays stored.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QAccessible>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "chat/chat_ui.h"
#include "chat/message_list_model.h"
#include "chat/message_list_view.h"
#include "common/json_reader.h"
#include "common/json_writer.h"
#include "config/config.h"
#include "dev_service.h"
#include "fault/heartbeat.h"
#include "storage/sqlite_store.h"
#include "storage/test_vfs.h"
#include "support/event_loop.h"
#include "support/raw_http_server.h"
#include "support/temp_home.h"
#include "support/workspace_harness.h"

namespace corvanta::testing {
namespace {

std::string ReplyJSON(const std::string& content) {
  return R"({"choices":[{"index":0,"message":{"role":"assistant","content":)" + QuoteJSONString(content) + "}}]}";
}

// The healthy service: "echo: " and the last message of the conversation.
void Echo(const RawRequest& req, RawConnection& out) {
  auto body = ParseJSON(req.body, TrailingText::kError);
  std::string last = "?";
  if (body && (*body)["messages"].is_array() && !(*body)["messages"].empty()) {
    last = (*body)["messages"].back()["content"].get<std::string>();
  }
  out.Respond(200, ReplyJSON("echo: " + last));
}

// Another connection to the database, of this process but not the store's, holding an
// exclusive lock until Release(): no other connection can write, or read, meanwhile. SQLite
// keeps the locks of one process's connections apart as it keeps those of two processes apart.
class LockHeldByAnotherConnection {
 public:
  explicit LockHeldByAnotherConnection(const std::string& dbPath) {
    locked_ = sqlite3_open_v2(dbPath.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
              sqlite3_exec(db_, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) == SQLITE_OK;
  }
  ~LockHeldByAnotherConnection() { Release(); }
  LockHeldByAnotherConnection(const LockHeldByAnotherConnection&) = delete;
  LockHeldByAnotherConnection& operator=(const LockHeldByAnotherConnection&) = delete;

  [[nodiscard]] bool locked() const { return locked_; }

  void Release() {
    if (db_ == nullptr) return;
    if (locked_) sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close_v2(db_);
    db_ = nullptr;
  }

 private:
  sqlite3* db_ = nullptr;
  bool locked_ = false;
};

// While it lives, connections opened from then on wait for a locked database without sleeping.
// SQLite's busy handler counts the sleeps it asked for rather than the time that passed, so
// the store still tries again as often as its busy timeout allows, each time against the real
// lock, and fails with the busy error just as it would after waiting the timeout out.
class BusyWaitWithoutSleeping {
 public:
  BusyWaitWithoutSleeping() : base_(sqlite3_vfs_find(nullptr)) {
    // Static: a connection opened through it keeps using it after this object is gone.
    static sqlite3_vfs sleepless;
    sleepless = *base_;
    sleepless.zName = "corvanta-test-sleepless";
    sleepless.xSleep = [](sqlite3_vfs*, int microseconds) {
      std::this_thread::yield();
      return microseconds;
    };
    vfs_ = &sleepless;
    sqlite3_vfs_register(vfs_, /*makeDflt=*/1);
  }
  ~BusyWaitWithoutSleeping() {
    sqlite3_vfs_unregister(vfs_);
    sqlite3_vfs_register(base_, /*makeDflt=*/1);
  }
  BusyWaitWithoutSleeping(const BusyWaitWithoutSleeping&) = delete;
  BusyWaitWithoutSleeping& operator=(const BusyWaitWithoutSleeping&) = delete;

 private:
  sqlite3_vfs* base_;
  sqlite3_vfs* vfs_ = nullptr;
};

class WorkspaceFaultTest : public WorkspaceHarness {
 protected:
  void SetUp() override {
    WorkspaceHarness::SetUp();
    config.APIKey = "sk-test";
  }

  bool WaitForShown(std::size_t n) {
    return RunUntil([&] { return ui->messages.size() >= n; });
  }

  // "role: content" of every message shown, and of every message stored for a session.
  std::vector<std::string> Shown() const {
    std::vector<std::string> out;
    for (const auto& m : ui->messages) out.push_back(m.Role + ": " + m.Content);
    return out;
  }
  std::vector<std::string> Stored(const std::string& sessionID) {
    std::vector<std::string> out;
    auto messages = store->GetMessages(sessionID);
    EXPECT_TRUE(messages) << messages.error().message();
    if (messages) {
      for (const auto& m : *messages) out.push_back(m.Role + ": " + m.Content);
    }
    return out;
  }

  // In place before the harness opens the store. Only a locked database makes the store wait.
  BusyWaitWithoutSleeping busyWait_;
};

// Another connection holds the database locked past the busy timeout while the user sends: the
// message still shows, marked as not saved yet, and goes to the service; the save that comes
// after the lock stores it first, in its place, and nothing stored before is lost.
TEST_F(WorkspaceFaultTest, DatabaseLockedByAnotherConnectionWhileSending) {
  RawHTTPServer service(Echo);
  config.APIBaseURL = service.URL();
  const ZonedTime t0 = NowLocal();
  ASSERT_TRUE(store->CreateSession({"s1", "chat", "Earlier", t0, t0, {}, storage::Metadata{}}));
  ASSERT_TRUE(store->SaveMessage({"m1", "s1", "user", "stored before", t0}));
  ASSERT_TRUE(store->SaveMessage({"m2", "s1", "assistant", "stored reply", t0}));
  Build();
  ui->loadSession("s1");
  ASSERT_EQ(ui->messages.size(), 2u);
  const auto markOf = [&](int row) {
    return ui->messageList->model()->index(row, 0).data(chat::MessageListModel::kMarkRole).toString().toStdString();
  };

  {
    LockHeldByAnotherConnection lock(home.path() + "/corvanta.db");
    ASSERT_TRUE(lock.locked()) << "could not lock the database";
    Send("while locked");
    // The save ran out of busy retries and failed; the message is shown all the same and the
    // input is free again.
    EXPECT_EQ(Shown().back(), "user: while locked");
    EXPECT_EQ(markOf(2), "not saved yet \u00b7 waiting for a reply");
    EXPECT_TRUE(ui->inputEntry->toPlainText().isEmpty());
  }
  // The lock is gone: the reply's save stores the message sent under the lock first.
  ASSERT_TRUE(WaitForShown(4));
  EXPECT_EQ(markOf(2), "");
  Send("after the lock");
  ASSERT_TRUE(WaitForShown(6));
  const std::vector<std::string> all{"user: stored before",  "assistant: stored reply",
                                     "user: while locked",   "assistant: echo: while locked",
                                     "user: after the lock", "assistant: echo: after the lock"};
  EXPECT_EQ(Shown(), all);
  EXPECT_EQ(Stored("s1"), all);
}

// A service that breaks in each way a peer can: every failure becomes an assistant message
// naming the address, and the next send to a healthy service works.
TEST_F(WorkspaceFaultTest, BrokenServiceRepliesShowAsErrorsAndTheNextSendWorks) {
  RawHTTPServer healthy(Echo);
  RawHTTPServer cutShort([](const RawRequest&, RawConnection& out) {
    out.Send("HTTP/1.1 200 OK\r\nContent-Length: 500\r\nConnection: close\r\n\r\n{\"choices\":[{\"mess");
  });
  RawHTTPServer redirectLoop(
      [](const RawRequest& req, RawConnection& out) { out.Respond(307, "", "Location: " + req.target + "\r\n"); });
  // The stand-in service over HTTPS with a CA of its own, which this process does not trust.
  devservice::ServiceOptions options;
  options.stateDir = home.path() + "/service";
  auto untrusted = devservice::DevService::Start(options);
  ASSERT_TRUE(untrusted) << untrusted.error().message();

  struct Case {
    std::string name;
    std::string baseURL;
    std::string replyStart;  // what the assistant message begins with
    std::string replyHas;    // and holds somewhere after that
  };
  const Case cases[] = {
      {"connection closed mid-body", cutShort.URL(),
       "Error: Post \"" + cutShort.URL() + "/v1/chat/completions\": ", "transfer closed"},
      {"redirect loop", redirectLoop.URL(),
       "Error: Post \"" + redirectLoop.URL() + "/v1/chat/completions\": stopped after 10 redirects", ""},
      {"untrusted certificate", (*untrusted)->baseURL(),
       "Error: Post \"" + (*untrusted)->baseURL() + "/v1/chat/completions\": ", "certificate"},
  };
  Build();
  std::size_t shown = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    config.APIBaseURL = c.baseURL;
    Send("to " + c.name);
    ASSERT_TRUE(WaitForShown(shown + 2));
    const std::string reply = ui->messages[shown + 1].Content;
    EXPECT_TRUE(reply.starts_with(c.replyStart)) << reply;
    EXPECT_NE(reply.find(c.replyHas, c.replyStart.size()), std::string::npos) << reply;
    EXPECT_EQ(ui->messages[shown + 1].Role, "assistant");

    config.APIBaseURL = healthy.URL();
    Send("then healthy");
    ASSERT_TRUE(WaitForShown(shown + 4));
    EXPECT_EQ(ui->messages[shown + 3].Content, "echo: then healthy");
    shown += 4;
  }
  EXPECT_EQ(Stored(ui->currentSession->ID).size(), shown) << "error replies are stored like any other";
}

// A service that answers a byte a second: the window keeps running its event loop, and
// another message can be sent and answered while the slow reply is still coming.
TEST_F(WorkspaceFaultTest, TricklingServiceLeavesTheWindowResponsive) {
  RawHTTPServer service([](const RawRequest& req, RawConnection& out) {
    if (req.number == 1) {
      out.Trickle("HTTP/1.1 200 OK\r\nContent-Length: 60\r\nConnection: close\r\n\r\n" + ReplyJSON("slow"),
                  std::chrono::seconds(1));
      return;
    }
    Echo(req, out);
  });
  config.APIBaseURL = service.URL();
  Build();
  Heartbeat heartbeat;
  Send("slow one");
  ASSERT_TRUE(RunUntil([&] { return !service.Requests().empty(); }));
  // Wait a while with the slow reply coming in; the loop must run throughout.
  ASSERT_TRUE(RunUntil([&] { return heartbeat.ticks() >= 100; }));
  Send("quick one");
  ASSERT_TRUE(WaitForShown(3));
  EXPECT_EQ(Shown(), (std::vector<std::string>{"user: slow one", "user: quick one", "assistant: echo: quick one"}));
  EXPECT_LT(heartbeat.longestStall(), kFreezeLimit);
}

// A 50 MB error page: the assistant message with the whole page shows, and the window does not
// freeze while it arrives, is stored and is shown.
TEST_F(WorkspaceFaultTest, FiftyMegabyteErrorPageShowsWithoutFreezing) {
  const std::string page = LargeHTMLPage(50u << 20);
  RawHTTPServer service([&](const RawRequest&, RawConnection& out) { out.Respond(502, page); });
  config.APIBaseURL = service.URL();
  Build();
  Heartbeat heartbeat;
  Send("anyone there?");
  ASSERT_TRUE(WaitForShown(2));
  // Let the list lay out and paint the new row.
  ASSERT_TRUE(RunUntil([&] { return heartbeat.ticks() >= 50; }));
  const std::string expected = "Error: API请求失败 (状态码 502): " + page;
  EXPECT_TRUE(ui->messages[1].Content == expected) << "the whole page is the message";
  EXPECT_LT(heartbeat.longestStall(), kFreezeLimit);
  const auto stored = Stored(ui->currentSession->ID);
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[1].size(), std::string("assistant: ").size() + expected.size());
}

// Every row of a query on the file through a connection of its own, each column as text.
std::vector<std::vector<std::string>> RawRows(const std::string& dbPath, const char* sql) {
  std::vector<std::vector<std::string>> rows;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(dbPath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_exec(
        db, sql,
        [](void* p, int n, char** values, char**) {
          auto& row = static_cast<std::vector<std::vector<std::string>>*>(p)->emplace_back();
          for (int i = 0; i < n; ++i) row.emplace_back(values[i] != nullptr ? values[i] : "<NULL>");
          return 0;
        },
        &rows, nullptr);
  }
  sqlite3_close(db);
  return rows;
}

// The workspace over a store whose connections go through the fault-injecting layer, which
// lets busy waits count their sleeps instead of sleeping them.
class UnsavedMessagesFaultTest : public WorkspaceHarness {
 protected:
  void SetUp() override {
    WorkspaceHarness::SetUp();
    config.APIKey = "sk-test";
    config.APIBaseURL = service.URL();
  }
  void TearDown() override {
    WorkspaceHarness::TearDown();
    lock.reset();
    store.reset();  // its connections go before the layer they use
  }

  // Puts the file in write-ahead-log mode, as another tool may, and opens the store again.
  void SwitchToWriteAheadLog() {
    store.reset();
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(dbPath().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    auto opened = storage::NewSQLiteStore(home.path());
    ASSERT_TRUE(opened) << opened.error().message();
    store = std::move(*opened);
  }

  // Each row as shown: "role: content", and its mark line in brackets when it has one.
  std::vector<std::string> Rows() const {
    std::vector<std::string> out;
    const QAbstractItemModel* model = ui->messageList->model();
    for (int row = 0; row < model->rowCount(); ++row) {
      const auto& m = ui->messages[static_cast<std::size_t>(row)];
      const QString mark = model->index(row, 0).data(chat::MessageListModel::kMarkRole).toString();
      out.push_back(m.Role + ": " + m.Content + (mark.isEmpty() ? "" : " [" + mark.toStdString() + "]"));
    }
    return out;
  }
  bool AnyUnsavedShown() const {
    for (const std::string& row : Rows()) {
      if (row.find("[not saved yet") != std::string::npos) return true;
    }
    return false;
  }

  // What a fresh store on the file reads for the session: ID, role, content and timestamp.
  std::vector<std::string> Reopened(const std::string& sessionID) {
    auto fresh = storage::NewSQLiteStore(home.path());
    EXPECT_TRUE(fresh) << fresh.error().message();
    if (!fresh) return {};
    auto messages = (*fresh)->GetMessages(sessionID);
    EXPECT_TRUE(messages) << messages.error().message();
    EXPECT_TRUE((*fresh)->Close());
    return messages ? Described(*messages) : std::vector<std::string>{};
  }
  static std::vector<std::string> Described(const std::vector<storage::Message>& messages) {
    std::vector<std::string> out;
    for (const auto& m : messages) {
      out.push_back(m.ID + " " + m.Role + ": " + m.Content + " @" + storage::FormatDBTime(m.Timestamp));
    }
    return out;
  }

  bool WaitForShown(std::size_t n) {
    return RunUntil([&] { return ui->messages.size() >= n; });
  }

  RawHTTPServer service{Echo};

 public:  // for the faults, which act on the fixture
  // Stores the message of row `row` as it is, through a connection of its own.
  void StoreBehindTheWorkspacesBack(std::size_t row) {
    const storage::Message& m = ui->messages.at(row);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(dbPath().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    sqlite3_stmt* insert = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "INSERT INTO messages VALUES (?, ?, ?, ?, ?)", -1, &insert, nullptr), SQLITE_OK);
    const std::string stamp = storage::FormatDBTime(m.Timestamp);
    int i = 0;
    for (const std::string* text : {&m.ID, &m.SessionID, &m.Role, &m.Content, &stamp}) {
      sqlite3_bind_text(insert, ++i, text->c_str(), static_cast<int>(text->size()), SQLITE_TRANSIENT);
    }
    EXPECT_EQ(sqlite3_step(insert), SQLITE_DONE) << sqlite3_errmsg(db);
    sqlite3_finalize(insert);
    sqlite3_close(db);
  }

  storage::testing::TestVFS vfs{/*instantSleeps=*/true};
  std::unique_ptr<LockHeldByAnotherConnection> lock;
  std::string dbPath() const { return home.path() + "/corvanta.db"; }
};

struct SaveFault {
  const char* name;
  bool writeAheadLog;  // the file in WAL mode, as another tool may leave it
  bool lock;           // saves fail by waiting for a lock
  std::function<void(UnsavedMessagesFaultTest&)> start;
  std::function<void(UnsavedMessagesFaultTest&)> end;
};

// Saves failing for a while, for each reason a save fails in use: what the user sees is kept,
// marked, in its place when the session is opened again, and saved once the fault is gone, so
// that a fresh start reads exactly what was on screen, in order, each message once.
TEST_F(UnsavedMessagesFaultTest, MessagesShownWhileSavesFailAreStoredOnceTheFaultIsGone) {
  const SaveFault faults[] = {
      {"disk I/O error", false, false, [](auto& t) { t.vfs.FailEveryWrite(SQLITE_IOERR_WRITE); },
       [](auto& t) { t.vfs.FailEveryWrite(SQLITE_OK); }},
      {"disk full", false, false, [](auto& t) { t.vfs.FailEveryWrite(SQLITE_FULL); },
       [](auto& t) { t.vfs.FailEveryWrite(SQLITE_OK); }},
      // The log's sync fails after its frames were written: each save reports an error,
      // although the frames are in the file, and a later recovery of the log can bring such a
      // message back. Here the first one is back by the time the fault is gone.
      {"lost sync of the write-ahead log", true, false,
       [](auto& t) { t.vfs.FailEverySync("-wal", SQLITE_IOERR_FSYNC); },
       [](auto& t) {
         t.vfs.FailEverySync("", SQLITE_OK);
         t.StoreBehindTheWorkspacesBack(2);
       }},
      {"lock held by another connection past the busy timeout", false, true,
       [](auto& t) {
         t.lock = std::make_unique<LockHeldByAnotherConnection>(t.dbPath());
         ASSERT_TRUE(t.lock->locked());
       },
       [](auto& t) { t.lock.reset(); }},
  };
  for (const SaveFault& fault : faults) {
    SCOPED_TRACE(fault.name);
    ui.reset();
    window.reset();
    if (fault.writeAheadLog) SwitchToWriteAheadLog();
    Build();
    Send("before");
    ASSERT_TRUE(WaitForShown(2));
    const std::string session = ui->currentSession->ID;

    fault.start(*this);
    const std::int64_t sleptBefore = vfs.sleptMicros();
    Send("during one");
    EXPECT_EQ(Rows().back(), "user: during one [not saved yet \u00b7 waiting for a reply]");
    ASSERT_TRUE(WaitForShown(4));
    Send("during two");
    ASSERT_TRUE(WaitForShown(6));
    const std::vector<std::string> marked{"user: before",
                                          "assistant: echo: before",
                                          "user: during one [not saved yet]",
                                          "assistant: echo: during one [not saved yet]",
                                          "user: during two [not saved yet]",
                                          "assistant: echo: during two [not saved yet]"};
    EXPECT_EQ(Rows(), marked);
    // A screen reader hears the same words after the row's text.
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(ui->messageList);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->child(1)->text(QAccessible::Description), QString());
    EXPECT_EQ(list->child(2)->text(QAccessible::Description), QStringLiteral("not saved yet"));
    // Each of the four first saves waited the busy timeout out, as any save does; the retries
    // before them never waited.
    EXPECT_EQ(vfs.sleptMicros() - sleptBefore, fault.lock ? 4 * 5'000'000 : 0);
    // Later requests carry them, as every shown message.
    const auto requests = service.Requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_NE(requests.back().body.find("echo: during one"), std::string::npos);
    const std::vector<std::string> shown = Described(ui->messages);

    fault.end(*this);
    // Another session and back, before or after the timed retry: the same rows either way.
    ui->createNewSession();
    ASSERT_NE(ui->currentSession->ID, session);
    ui->loadSession(session);
    EXPECT_EQ(Described(ui->messages), shown);

    ASSERT_TRUE(RunUntil([&] { return !AnyUnsavedShown(); })) << "the timed retry did not save them";
    EXPECT_EQ(Rows()[2], "user: during one");
    EXPECT_FALSE(ui->retryScheduled()) << "nothing left to retry, so nothing runs";
    EXPECT_EQ(Reopened(session), shown);
    const auto rows = RawRows(dbPath(), "SELECT count(*), count(DISTINCT id) FROM messages");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0], rows[0][1]) << "a message stored twice";
  }
}

// The window closes while saves still fail: one last attempt, then per session how many
// messages are lost; a reply that arrives after that is neither stored nor shown.
TEST_F(UnsavedMessagesFaultTest, AtCloseWhatIsStillUnsavedIsCountedPerSessionAndNothingIsStoredAfter) {
  const ZonedTime t0 = NowLocal();
  ASSERT_TRUE(store->CreateSession({"a", "chat", "Trip planning", t0, t0, {}, storage::Metadata{}}));
  ASSERT_TRUE(store->CreateSession({"b", "chat", "Second \"one\"", t0, t0, {}, storage::Metadata{}}));
  Build();
  ui->loadSession("a");
  vfs.FailEveryWrite(SQLITE_IOERR_WRITE);
  Send("lost one");
  ASSERT_TRUE(WaitForShown(2));

  RawHTTPServer late([&](const RawRequest&, RawConnection& out) {
    if (late.gate().Hold()) out.Respond(200, ReplyJSON("too late"));
  });
  ui->loadSession("b");
  config.APIBaseURL = late.URL();
  Send("lost two");
  ASSERT_TRUE(late.gate().WaitUntilHeld(1));
  ui->loadSession("a");
  EXPECT_EQ(Rows(),
            (std::vector<std::string>{"user: lost one [not saved yet]", "assistant: echo: lost one [not saved yet]"}));

  const auto lost = ui->finishUnsaved();
  ASSERT_EQ(lost.size(), 2u);
  EXPECT_EQ(lost[0].sessionTitle, "Trip planning");
  EXPECT_EQ(lost[0].count, 2u);
  EXPECT_EQ(lost[1].sessionTitle, "Second \"one\"");
  EXPECT_EQ(lost[1].count, 1u);
  EXPECT_FALSE(ui->retryScheduled());
  EXPECT_TRUE(ui->finishUnsaved().empty()) << "reported once";

  vfs.FailEveryWrite(SQLITE_OK);
  ui->loadSession("b");
  late.gate().ReleaseHeld();
  ASSERT_TRUE(late.gate().WaitUntilNoneHeld());
  // Long enough for the reply to come in, had it not been dropped.
  RunUntil([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_EQ(Rows(), std::vector<std::string>{"user: lost two [not saved yet \u00b7 waiting for a reply]"})
      << "the late reply is dropped";
  EXPECT_EQ(Reopened("b"), std::vector<std::string>{}) << "nothing is stored after the report";
  EXPECT_EQ(Reopened("a"), std::vector<std::string>{});
}

// With the fault gone by the time the window closes, the last attempt stores everything and
// nothing is reported.
TEST_F(UnsavedMessagesFaultTest, AtCloseTheLastAttemptStoresWhatItCan) {
  Build();
  Send("");  // a session, made while saves work
  ASSERT_TRUE(ui->currentSession);
  vfs.FailEveryWrite(SQLITE_FULL);
  Send("kept");
  ASSERT_TRUE(WaitForShown(2));
  ASSERT_TRUE(AnyUnsavedShown());
  const std::vector<std::string> shown = Described(ui->messages);
  // No event runs in between, so the timed retry cannot come first.
  vfs.FailEveryWrite(SQLITE_OK);
  EXPECT_TRUE(ui->finishUnsaved().empty());
  EXPECT_FALSE(AnyUnsavedShown());
  EXPECT_EQ(Reopened(ui->currentSession->ID), shown);
}

}  // namespace
}  // namespace corvanta::testing
