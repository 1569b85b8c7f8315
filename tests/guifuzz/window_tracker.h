#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <set>
#include <string>
#include <vector>

namespace corvanta::guifuzz {

// The program's top-level windows in the order they were last shown, and their names in the
// event log: "main" for the main window, otherwise the window's class and object name. A name
// stands for the most recently shown visible window that has it, which is the one a user sees
// on top.
class WindowTracker : public QObject {
 public:
  explicit WindowTracker(QWidget* mainWindow);

  [[nodiscard]] std::string NameOf(const QWidget* window) const;
  // The visible window of that name, or null.
  [[nodiscard]] QWidget* Find(const std::string& name) const;
  // Visible windows that have a platform window, most recently shown last.
  [[nodiscard]] std::vector<QWidget*> Visible() const;
  [[nodiscard]] QWidget* mainWindow() const { return main_; }
  // The names of all windows shown so far, for the log's summary of what a run reached.
  [[nodiscard]] const std::set<std::string>& seen() const { return seen_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QPointer<QWidget> main_;
  std::vector<QPointer<QWidget>> shown_;
  std::set<std::string> seen_;
};

}  // namespace corvanta::guifuzz
