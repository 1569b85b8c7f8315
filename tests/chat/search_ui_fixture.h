#pragma once

#include <sqlite3.h>

#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <chrono>
#include <string>
#include <vector>

#include "chat/find_bar.h"
#include "chat/message_list_view.h"
#include "chat/search_results_model.h"
#include "chat/search_window.h"
#include "common/local_time.h"
#include "common/uuid.h"
#include "search/search_engine.h"
#include "workspace_fixture.h"

namespace corvanta::testing {

// The workspace with search: stored conversations written at chosen times, the engine waited
// for, and the two windows driven by the keyboard as a user drives them.
class SearchUITest : public WorkspaceTest {
 protected:
  // An instant `minutes` after a fixed point of the past, in the local zone.
  static ZonedTime At(int minutes) {
    static const ZonedTime base = [] {
      ZonedTime t = NowLocal();
      t.instant -= std::chrono::hours(24 * 30);
      return t;
    }();
    ZonedTime t = base;
    t.instant += std::chrono::minutes(minutes);
    return t;
  }

  // A stored session titled `title` holding `contents` (user and assistant by turns), its
  // messages a second apart from `minutes` on. Returns its ID.
  std::string StoreSession(const std::string& title, const std::vector<std::string>& contents, int minutes = 0) {
    const ZonedTime t = At(minutes);
    storage::Session s{NewUUIDv4(), "chat", title, t, t, {}, storage::Metadata{}};
    EXPECT_TRUE(store->CreateSession(s).has_value());
    for (std::size_t i = 0; i < contents.size(); ++i) {
      ZonedTime mt = t;
      mt.instant += std::chrono::seconds(static_cast<int>(i) + 1);
      storage::Message m{NewUUIDv4(), s.ID, i % 2 ? "assistant" : "user", contents[i], mt};
      EXPECT_TRUE(store->SaveMessage(m).has_value());
      ids_.push_back(m.ID);
    }
    return s.ID;
  }

  // Many messages at once, in one transaction of a connection of the test's own (the store
  // would commit each). `content(i)` gives the i-th message's text.
  std::string StoreManyMessages(const std::string& title, int count, const std::function<std::string(int)>& content,
                                int minutes = 0) {
    const std::string id = NewUUIDv4();
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(store->Path().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    sqlite3_busy_timeout(db, 5000);
    const std::string when = storage::FormatDBTime(At(minutes));
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO sessions VALUES (?1, 'chat', ?2, ?3, ?3, 'null')", -1, &s, nullptr);
    sqlite3_bind_text(s, 1, id.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(s, 2, title.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(s, 3, when.c_str(), -1, SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(s), SQLITE_DONE);
    sqlite3_finalize(s);
    sqlite3_prepare_v2(db, "INSERT INTO messages VALUES (?1, ?2, ?3, ?4, ?5)", -1, &s, nullptr);
    for (int i = 0; i < count; ++i) {
      ZonedTime t = At(minutes);
      t.instant += std::chrono::milliseconds(i + 1);
      const std::string mid = NewUUIDv4();
      const std::string text = content(i);
      const std::string ts = storage::FormatDBTime(t);
      sqlite3_bind_text(s, 1, mid.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(s, 2, id.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(s, 3, i % 2 ? "assistant" : "user", -1, SQLITE_STATIC);
      sqlite3_bind_text(s, 4, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
      sqlite3_bind_text(s, 5, ts.c_str(), -1, SQLITE_TRANSIENT);
      EXPECT_EQ(sqlite3_step(s), SQLITE_DONE);
      sqlite3_reset(s);
    }
    sqlite3_finalize(s);
    EXPECT_EQ(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close_v2(db);
    return id;
  }

  // Builds the workspace, makes it the active window and waits for the engine to have indexed
  // everything stored.
  void BuildWithSearch() {
    Build();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    ASSERT_TRUE(RunUntil([&] { return ui->searchEngine() != nullptr; })) << "the engine starts after the first paint";
    WaitForIndex();
  }

  // Until the index holds every message (or, when none can be kept, the engine says so).
  void WaitForIndex() {
    ASSERT_TRUE(RunUntil([&] {
      const auto p = ui->searchEngine()->Progress();
      return (p.state == search::IndexProgress::State::kReady && p.indexed == p.total) ||
             p.state == search::IndexProgress::State::kBypassed;
    }));
  }

  // Ctrl+K wherever the focus is; returns the window with its field focused.
  chat::SearchWindow* PressCtrlK() {
    // The keys go to the main window once it is active again.
    EXPECT_TRUE(RunUntil([&] { return QApplication::activeWindow() == window.get(); }));
    QWidget* target = window->focusWidget() != nullptr ? window->focusWidget() : window.get();
    QTest::keyClick(target, Qt::Key_K, Qt::ControlModifier);
    chat::SearchWindow* w = ui->searchWindow();
    EXPECT_NE(w, nullptr) << "Ctrl+K opens the search window";
    if (w == nullptr) return nullptr;
    EXPECT_TRUE(RunUntil([&] { return w->isVisible() && w->field()->hasFocus() && w->isAnswered(); }));
    return w;
  }

  // Types `text` key by key, one key per character (QTest's own keyClicks knows only ASCII).
  static void TypeText(QWidget* widget, const QString& text) {
    for (qsizetype i = 0; i < text.size(); ++i) {
      const qsizetype n = text[i].isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
      QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, text.mid(i, n), Qt::NoModifier);
      i += n - 1;
    }
  }

  // Types `text` into the search field (replacing what it holds) and waits for its answer.
  void TypeQuery(chat::SearchWindow* w, const QString& text) {
    w->field()->selectAll();
    if (text.isEmpty()) {
      QTest::keyClick(w->field(), Qt::Key_Backspace);
    } else {
      TypeText(w->field(), text);
    }
    ASSERT_EQ(w->field()->text(), text);
    ASSERT_TRUE(RunUntil([&] { return w->isAnswered(); })) << text.toStdString();
    RunPending();  // the list lays out its new rows
  }

  // The message IDs of the results shown, in their order.
  static std::vector<std::string> ResultIDs(const chat::SearchWindow* w) {
    std::vector<std::string> out;
    for (const auto& row : w->model()->rows()) out.push_back(row.messageID.empty() ? row.sessionID : row.messageID);
    return out;
  }

  // Ctrl+F wherever the focus is; returns the bar with its field focused.
  chat::FindBar* PressCtrlF() {
    EXPECT_TRUE(RunUntil([&] { return QApplication::activeWindow() == window.get(); }));
    QWidget* target = window->focusWidget() != nullptr ? window->focusWidget() : window.get();
    QTest::keyClick(target, Qt::Key_F, Qt::ControlModifier);
    chat::FindBar* bar = ui->findBar();
    EXPECT_NE(bar, nullptr) << "Ctrl+F opens the find bar";
    if (bar != nullptr) {
      EXPECT_TRUE(bar->isOpen() && bar->field()->hasFocus());
    }
    return bar;
  }

  // Types into the find field and waits until every row has been searched.
  static void TypeFind(chat::FindBar* bar, const QString& text) {
    bar->field()->selectAll();
    if (text.isEmpty()) {
      QTest::keyClick(bar->field(), Qt::Key_Backspace);
    } else {
      TypeText(bar->field(), text);
    }
    ASSERT_TRUE(RunUntil([&] { return !bar->isCounting(); }));
  }

  // Pixels of the message list's viewport in the colour of a mark: any match (the highlight's
  // hue, blended or not) or the current one (the highlight colour itself). Grabbed from the
  // viewport alone, so the find bar over it is not in the picture.
  struct MarkPixels {
    int any = 0;
    int current = 0;
  };
  MarkPixels CountMarks(QRect within = {}) const {
    const QImage image = ui->messageList->viewport()->grab().toImage();
    const QColor highlight = ui->messageList->palette().color(QPalette::Active, QPalette::Highlight);
    MarkPixels n;
    const QRect area = within.isNull() ? image.rect() : within.intersected(image.rect());
    for (int y = area.top(); y <= area.bottom(); ++y) {
      for (int x = area.left(); x <= area.right(); ++x) {
        const QColor c = image.pixelColor(x, y);
        if (c.hsvSaturation() > 30 && std::abs(c.hsvHue() - highlight.hsvHue()) < 20) ++n.any;
        if (std::abs(c.red() - highlight.red()) + std::abs(c.green() - highlight.green()) +
                std::abs(c.blue() - highlight.blue()) <
            12) {
          ++n.current;
        }
      }
    }
    return n;
  }

  std::vector<std::string> ids_;  // every message stored by StoreSession, in order
};

}  // namespace corvanta::testing
