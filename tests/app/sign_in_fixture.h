#pragma once

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <memory>
#include <string>

#include "app/dialogs.h"
#include "app/main_window.h"
#include "app/run_application.h"
#include "app/scripted_service.h"
#include "app/sign_in_screen.h"
#include "config/config.h"
#include "storage/sqlite_store.h"
#include "support/gui_helpers.h"
#include "support/temp_home.h"

namespace corvanta::testing {

// The program's window as a first start opens it (no configuration file yet) over the real
// store and configuration files in a temporary home, with a scripted service on loopback.
class SignInFixture : public ::testing::Test {
 protected:
  // A first start: no configuration file yet; the service is the scripted one.
  void Start(ScriptedService::Script script = ScriptedService::Script()) {
    service = std::make_unique<ScriptedService>(std::move(script));
    config = app::LoadConfigOrDefaults();
    config.APIBaseURL = service->baseURL();
    OpenWindow();
  }

  // A later start: a key is already stored, so the window opens straight into the workspace.
  void StartInWorkspace() {
    config::Config saved = config::DefaultConfig();
    ASSERT_TRUE(saved.SetAPIKey("sk-workspace0test"));
    config = app::LoadConfigOrDefaults();
    OpenWindow();
  }

  // Opens the store in the configured data folder and shows the window over it.
  void OpenWindow() {
    auto opened = storage::NewSQLiteStore(config.DataDir);
    ASSERT_TRUE(opened) << opened.error().message();
    store = std::move(*opened);
    window = app::OpenMainWindow(config, *store);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  }

  void TearDown() override {
    CloseAllDialogs();
    window.reset();
    CloseAllDialogs();
  }

  template <class T>
  T* Find(const char* name) {
    return FindChild<T>(window.get(), name);
  }

  void Login(const QString& email, const QString& password) {
    Find<QLineEdit>("emailEntry")->setText(email);
    Find<QLineEdit>("passwordEntry")->setText(password);
    QTest::mouseClick(Find<QPushButton>("loginButton"), Qt::LeftButton);
  }

  bool OnSignInScreen() { return qobject_cast<app::SignInScreen*>(window->centralWidget()) != nullptr; }

  QDialog* WaitForDialog(const char* name) {
    QDialog* found = nullptr;
    RunUntil([&] { return (found = VisibleDialog(QString::fromLatin1(name))) != nullptr; });
    return found;
  }

  TempHome home;
  std::unique_ptr<ScriptedService> service;
  config::Config config;
  std::unique_ptr<storage::SQLiteStore> store;
  std::unique_ptr<app::MainWindow> window;
};

}  // namespace corvanta::testing
