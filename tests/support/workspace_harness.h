#pragma once

#include <gtest/gtest.h>

#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QString>
#include <QTest>
#include <memory>
#include <string>

#include "chat/chat_ui.h"
#include "config/config.h"
#include "storage/sqlite_store.h"
#include "support/gui_helpers.h"
#include "support/temp_home.h"

namespace corvanta::testing {

// A chat workspace in a shown main window over a real store in a temporary folder. Fixtures
// derive from it and point `config` at the service they play before calling Build().
class WorkspaceHarness : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = storage::NewSQLiteStore(home.path());
    ASSERT_TRUE(opened.has_value()) << opened.error().message();
    store = std::move(*opened);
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
    return FindChild<T>(window.get(), name);
  }

  // Types the text into the input and clicks Send.
  void Send(const QString& text) {
    ui->inputEntry->setPlainText(text);
    QTest::mouseClick(find<QPushButton>("sendButton"), Qt::LeftButton);
  }
  void Send(const std::string& text) { Send(QString::fromStdString(text)); }
  void Send(const char* text) { Send(QString::fromUtf8(text)); }

  TempHome home;
  config::Config config;
  std::unique_ptr<storage::SQLiteStore> store;
  std::unique_ptr<QMainWindow> window;
  std::unique_ptr<chat::ChatUI> ui;
};

}  // namespace corvanta::testing
