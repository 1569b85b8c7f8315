/*
 * Keeps a list of top-level windows, ordered by when they were last shown, by filtering the events
 * of the whole application. The constructor takes in the windows already visible, eventFilter adds
 * later ones, and Find and Visible skip entries that have since been hidden or destroyed.
 */
#include "window_tracker.h"

#include <QApplication>
#include <QEvent>
#include <QWindow>
#include <algorithm>

namespace corvanta::guifuzz {

WindowTracker::WindowTracker(QWidget* mainWindow) : QObject(mainWindow), main_(mainWindow) {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->isVisible()) shown_.emplace_back(w);
  }
  qApp->installEventFilter(this);
}

bool WindowTracker::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Show && watched->isWidgetType()) {
    auto* widget = static_cast<QWidget*>(watched);
    if (widget->isWindow()) {
      // Removing the old entry first keeps one per window and moves a window shown again to the
      // end. Entries of destroyed windows, now null, go at the same time.
      std::erase_if(shown_, [widget](const QPointer<QWidget>& w) { return w == nullptr || w == widget; });
      shown_.emplace_back(widget);
      seen_.insert(NameOf(widget));
    }
  }
  // False lets the event go on to its receiver; the tracker only watches.
  return false;
}

std::string WindowTracker::NameOf(const QWidget* window) const {
  if (window == main_) return "main";
  std::string name = std::string(window->metaObject()->className()) + "/" + window->objectName().toStdString();
  // One word in the log.
  for (char& c : name) {
    if (c == ' ' || c == '=' || c == '#' || static_cast<unsigned char>(c) < 0x20) c = '_';
  }
  return name;
}

QWidget* WindowTracker::Find(const std::string& name) const {
  if (name == "main") return main_ != nullptr && main_->isVisible() ? main_.data() : nullptr;
  // Searched from the back, so of two visible windows with the same name the one shown last is
  // found.
  for (auto it = shown_.rbegin(); it != shown_.rend(); ++it) {
    QWidget* w = it->data();
    if (w != nullptr && w->isVisible() && w->windowHandle() != nullptr && NameOf(w) == name) return w;
  }
  return nullptr;
}

std::vector<QWidget*> WindowTracker::Visible() const {
  std::vector<QWidget*> out;
  for (const QPointer<QWidget>& w : shown_) {
    if (w != nullptr && w->isVisible() && w->windowHandle() != nullptr) out.push_back(w.data());
  }
  return out;
}

}  // namespace corvanta::guifuzz
