// The message model keeps Qt's model contract through every flow of the workspace: rows
// change only inside insert and reset brackets, and the bound `messages` with them.
#include <QAbstractItemModelTester>
#include <mutex>

#include "chat/message_list_model.h"
#include "chat/message_list_view.h"
#include "chat/session_list_model.h"
#include "common/local_time.h"
#include "common/uuid.h"
#include "workspace_fixture.h"

namespace corvanta::testing {
namespace {

// Collects what QAbstractItemModelTester reports (it warns in the "qt.modeltest" category).
class ModelTestWarnings {
 public:
  // The handler is a plain function pointer and can carry no state, so it finds its collector
  // through `instance()`, which is set before the handler goes in. There is one such slot, so two
  // collectors must not overlap in time.
  ModelTestWarnings() {
    instance() = this;
    previous_ = qInstallMessageHandler(&Handle);
  }
  // Undone in reverse order: while `Handle` is still installed it needs the instance to forward
  // messages to the previous handler.
  ~ModelTestWarnings() {
    qInstallMessageHandler(previous_);
    instance() = nullptr;
  }
  // Hands over the texts gathered so far and leaves the list empty, so a second call returns only
  // what arrived in between.
  [[nodiscard]] QStringList take() {
    std::lock_guard lock(mu_);
    return std::exchange(seen_, {});
  }

 private:
  static ModelTestWarnings*& instance() {
    static ModelTestWarnings* current = nullptr;
    return current;
  }
  static void Handle(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    ModelTestWarnings* self = instance();
    // A message may come without a category, so the null check must precede the comparison.
    // Whatever fails this condition goes on to the previous handler below.
    if (self != nullptr && type != QtDebugMsg && type != QtInfoMsg && context.category != nullptr &&
        QLatin1String(context.category) == QLatin1String("qt.modeltest")) {
      std::lock_guard lock(self->mu_);
      self->seen_ << text;
      return;
    }
    if (self != nullptr && self->previous_ != nullptr) self->previous_(type, context, text);
  }

  std::mutex mu_;
  QStringList seen_;
  QtMessageHandler previous_ = nullptr;
};

// Declared ahead because the fixture takes `Flow` as its parameter type, while `Flow` holds a
// pointer to a member of the fixture and so must be defined after it.
struct Flow;

class MessageModelTest : public WorkspaceTest, public ::testing::WithParamInterface<Flow> {
 public:
  // A stored session with `count` messages, its update time `hoursAgo` in the past.
  std::string StoreSession(const std::string& title, int count, int hoursAgo) {
    ZonedTime t = NowLocal();
    t.instant -= std::chrono::hours(hoursAgo);
    storage::Session s{NewUUIDv4(), "chat", title, t, t, {}, storage::Metadata{}};
    EXPECT_TRUE(store->CreateSession(s).has_value());
    for (int i = 0; i < count; ++i) {
      t.instant += std::chrono::seconds(1);
      // Roles alternate from "user", and each message is one second later than the one before: a
      // count of 3 gives user, assistant, user, at one, two and three seconds after the session's
      // own time.
      const storage::Message m{NewUUIDv4(), s.ID, i % 2 ? "assistant" : "user", title + " " + std::to_string(i), t};
      EXPECT_TRUE(store->SaveMessage(m).has_value());
    }
    return s.ID;
  }

  void SendAndAwaitReply(const char* text) {
    // Counted before sending, since one exchange adds two rows, the question and its reply. After
    // a reload of 3 rows the wait ends at 5.
    const std::size_t before = ui->messages.size();
    Send(text);
    ASSERT_TRUE(RunUntil([&] { return ui->messages.size() == before + 2; }));
  }

  // The flows, each ending with a known number of rows shown.
  void Append() { SendAndAwaitReply("hello"); }
  void Reload() { ui->loadSession(StoreSession("stored", 5, 3)); }
  void AppendAfterReload() {
    ui->loadSession(StoreSession("stored", 3, 3));
    SendAndAwaitReply("more");
  }
  void NewSession() {
    SendAndAwaitReply("before");
    ui->createNewSession();
  }
  void ReplyForAnotherSession() {
    // The held reply keeps the request open, so the session can be switched while the answer is
    // still due.
    server.Script({.status = 200, .body = "", .hold = true});
    Send("question");
    // Copied now, because `loadSession` below changes which session is current.
    const std::string asked = ui->currentSession->ID;
    ASSERT_TRUE(RunUntil([&] { return server.requests().size() == 1; }));
    ui->loadSession(StoreSession("elsewhere", 2, 5));
    server.Release();
    // The reply is stored under the session it answers; the one shown does not change.
    ASSERT_TRUE(RunUntil([&] { return storedMessages(asked).size() == 2; }));
    // Runs events still queued after the store was written, so that a row wrongly added to the
    // shown session would appear before the test counts rows.
    QCoreApplication::processEvents();
  }
};

struct Flow {
  const char* name;
  void (MessageModelTest::*run)();
  std::size_t rowsAfter;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of `Flow`;
// failures then print the flow's name instead of its raw bytes.
void PrintTo(const Flow& flow, std::ostream* out) { *out << flow.name; }

const Flow kFlows[] = {
    {"Append", &MessageModelTest::Append, 2},
    {"Reload", &MessageModelTest::Reload, 5},
    {"AppendAfterReload", &MessageModelTest::AppendAfterReload, 5},
    {"NewSession", &MessageModelTest::NewSession, 0},
    {"ReplyForAnotherSession", &MessageModelTest::ReplyForAnotherSession, 2},
};

TEST_P(MessageModelTest, KeepsTheModelContractAndChangesMessagesOnlyInsideItsBrackets) {
  Build();
  // Installed before the tester, which already checks the model in its constructor and would
  // otherwise warn unheard.
  ModelTestWarnings warnings;
  QAbstractItemModel* model = ui->messageList->model();
  QAbstractItemModelTester tester(model, QAbstractItemModelTester::FailureReportingMode::Warning);

  // `messages` still holds the old rows when a change is announced, and the new ones once
  // it is done.
  int brackets = 0;
  std::vector<std::string> broken;
  // Compares sizes only and records a mismatch instead of failing inside the signal. If `messages`
  // grew from 2 to 3 before the announcement, "before insert: messages 3, rows 2" would be kept.
  const auto expectInStep = [&](const char* when) {
    if (static_cast<int>(ui->messages.size()) != model->rowCount()) {
      broken.push_back(std::string(when) + ": messages " + std::to_string(ui->messages.size()) + ", rows " +
                       std::to_string(model->rowCount()));
    }
  };
  // Declared after everything the lambdas capture, so it is destroyed first and cuts the
  // connections while those locals still exist.
  QObject context;
  QObject::connect(model, &QAbstractItemModel::rowsAboutToBeInserted, &context, [&] {
    ++brackets;
    expectInStep("before insert");
  });
  QObject::connect(model, &QAbstractItemModel::rowsInserted, &context, [&] { expectInStep("after insert"); });
  QObject::connect(model, &QAbstractItemModel::modelAboutToBeReset, &context, [&] {
    ++brackets;
    expectInStep("before reset");
  });
  QObject::connect(model, &QAbstractItemModel::modelReset, &context, [&] { expectInStep("after reset"); });

  (this->*GetParam().run)();
  // Without this, a flow that sent no signal at all would pass, as `broken` would be empty too.
  EXPECT_GT(brackets, 0);
  // The streamed part is evaluated only on failure, so `front()` is not called on an empty vector.
  EXPECT_TRUE(broken.empty()) << broken.front();
  const QStringList reported = warnings.take();
  EXPECT_TRUE(reported.isEmpty()) << reported.join(u'\n').toStdString();
  EXPECT_EQ(model->rowCount(), static_cast<int>(GetParam().rowsAfter));
  EXPECT_EQ(ui->messages.size(), GetParam().rowsAfter);
}

INSTANTIATE_TEST_SUITE_P(Flows, MessageModelTest, ::testing::ValuesIn(kFlows),
                         [](const ::testing::TestParamInfo<Flow>& flow) { return std::string(flow.param.name); });

TEST(MessageListModelRolesTest, TextStatsAndMarksAreValuesOfTheirOwn) {
  std::vector<storage::Message> messages = {{"a", "s", "user", "one\ntwo\r\nthree\n", {}},
                                            {"b", "s", "assistant", "", {}}};
  QObject owner;
  // The model is a local with a parent: being declared after `owner`, it is destroyed first and
  // leaves the parent's child list, so it is not deleted twice.
  chat::MessageListModel model(messages, &owner);
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Warning);
  const auto stats = model.index(0, 0).data(chat::MessageListModel::kTextStatsRole).value<chat::TextStats>();
  // 3+1 for the first line, 3+2 for the second and 5+1 for the third make 15. The last break ends
  // line three and opens no fourth.
  EXPECT_EQ(stats, (chat::TextStats{15, 3}));
  EXPECT_EQ(model.index(1, 0).data(chat::MessageListModel::kTextStatsRole).value<chat::TextStats>(),
            (chat::TextStats{0, 0}));

  std::vector<QList<int>> changes;
  QObject::connect(&model, &QAbstractItemModel::dataChanged, &owner,
                   [&](const QModelIndex&, const QModelIndex&, const QList<int>& roles) { changes.push_back(roles); });
  EXPECT_TRUE(model.index(1, 0).data(chat::MessageListModel::kMarkRole).toString().isEmpty());
  model.setMark(1, QStringLiteral("waiting for a reply"));
  model.setMark(1, QStringLiteral("waiting for a reply"));  // no change, no signal
  EXPECT_EQ(model.index(1, 0).data(chat::MessageListModel::kMarkRole).toString(), "waiting for a reply");
  model.setMark(1, QString());
  EXPECT_TRUE(model.index(1, 0).data(chat::MessageListModel::kMarkRole).toString().isEmpty());
  // Three calls, two signals: setting the mark and clearing it count, repeating the same text does
  // not.
  ASSERT_EQ(changes.size(), 2u);
  for (const QList<int>& roles : changes) EXPECT_EQ(roles, QList<int>{chat::MessageListModel::kMarkRole});
  // A reload drops the marks with the rows they belonged to.
  model.setMark(0, QStringLiteral("request failed"));
  // The callback changes nothing, so row 0 keeps its message and the reset alone must clear the
  // mark.
  model.reload([] {});
  EXPECT_TRUE(model.index(0, 0).data(chat::MessageListModel::kMarkRole).toString().isEmpty());
}

TEST(SessionListModelTest, TitlesShowOnOneLineAndAlignAsTheirDirectionSays) {
  struct Case {
    const char* title;
    const char* shown;
    Qt::Alignment side;
  };
  // CR LF becomes one space, not two. The side follows the first strongly directional letter:
  // digits do not decide, so "123" before Arabic still aligns right, and an empty title falls back
  // to left.
  const std::vector<Case> cases = {
      {"plain", "plain", Qt::AlignLeft},
      {"two\nlines", "two lines", Qt::AlignLeft},
      {"crlf\r\nand cr\rend", "crlf and cr end", Qt::AlignLeft},
      {"tab\there", "tab here", Qt::AlignLeft},
      {"sep\xE2\x80\xA8line\xE2\x80\xA9para", "sep line para", Qt::AlignLeft},
      {"\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D\nworld", "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D world", Qt::AlignRight},
      {"123 \xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7", "123 \xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7", Qt::AlignRight},
      {"", "", Qt::AlignLeft},
  };
  std::vector<storage::Session> sessions;
  // All rows share one id, which does no harm here because the checks look rows up by number.
  for (const Case& c : cases) sessions.push_back(storage::Session{"id", "chat", c.title, {}, {}, {}, {}});
  QObject owner;
  chat::SessionListModel model(sessions, &owner);
  for (int row = 0; row < static_cast<int>(cases.size()); ++row) {
    const Case& c = cases[static_cast<std::size_t>(row)];
    SCOPED_TRACE(c.title);
    const QModelIndex index = model.index(row, 0);
    EXPECT_EQ(index.data(Qt::DisplayRole).toString(), QString::fromUtf8(c.shown));
    // The tooltip keeps the title as stored.
    EXPECT_EQ(index.data(Qt::ToolTipRole).toString(), QString::fromUtf8(c.title));
    const auto alignment = index.data(Qt::TextAlignmentRole).value<Qt::Alignment>();
    // The horizontal mask drops the vertical bits but keeps `AlignAbsolute`, which must be set:
    // without it Qt swaps left and right in a right-to-left layout.
    EXPECT_EQ(alignment & Qt::AlignHorizontal_Mask, c.side | Qt::AlignAbsolute);
  }
}

}  // namespace
}  // namespace corvanta::testing
