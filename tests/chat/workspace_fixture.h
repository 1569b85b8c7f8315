#pragma once

#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "chat/chat_ui.h"
#include "chat_server.h"
#include "config/config.h"
#include "storage/sqlite_store.h"
#include "support/temp_home.h"

namespace corvanta::testing {

// Long enough for a loopback round trip on a loaded machine; only failures wait this long.
inline constexpr int kWaitMs = 15000;

// A whole workspace in a shown main window: a real store in a temporary folder and the
// chat endpoint played by a loopback server.
class WorkspaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = storage::NewSQLiteStore(home.path());
    ASSERT_TRUE(opened.has_value()) << opened.error().message();
    store = std::move(*opened);
    config.APIBaseURL = server.baseURL();
    config.APIKey = "test-key";
  }

  void TearDown() override {
    // The record takes its widgets with it; the window goes after.
    ui.reset();
    window.reset();
  }

  void Build() {
    window = std::make_unique<QMainWindow>();
    ui = chat::NewChatUI(config, *store, "1.0.1");
    window->setCentralWidget(ui->BuildUI(window.get()));
    window->resize(1000, 700);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  }

  template <class T>
  T* find(const char* name) const {
    T* widget = window->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(widget, nullptr) << name;
    return widget;
  }

  void Send(const QString& text) {
    ui->inputEntry->setPlainText(text);
    QTest::mouseClick(find<QPushButton>("sendButton"), Qt::LeftButton);
  }

  // Sessions as stored, newest update first.
  std::vector<storage::Session> storedSessions() {
    auto listed = store->ListSessions(-1);
    EXPECT_TRUE(listed.has_value());
    return listed ? *listed : std::vector<storage::Session>{};
  }

  std::vector<storage::Message> storedMessages(const std::string& sessionID) {
    auto got = store->GetMessages(sessionID);
    EXPECT_TRUE(got.has_value());
    return got ? *got : std::vector<storage::Message>{};
  }

  TempHome home;
  ChatServer server;
  config::Config config;
  std::unique_ptr<storage::SQLiteStore> store;
  std::unique_ptr<QMainWindow> window;
  std::unique_ptr<chat::ChatUI> ui;
};

}  // namespace corvanta::testing
