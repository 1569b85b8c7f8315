#pragma once

#include <QAccessible>
#include <QList>
#include <QPointer>
#include <vector>

// Qt sends accessibility events only while a platform bridge says someone listens. The
// offscreen platform has no bridge, so tests switch Qt's stand-in bridge on through the
// platform interface, which only Qt's private headers declare.
#include <QtGui/private/qguiapplication_p.h>
#include <qpa/qplatformaccessibility.h>
#include <qpa/qplatformintegration.h>

namespace corvanta::testing {

// One accessibility event as sent to the bridge.
struct SeenAccessibilityEvent {
  QAccessible::Event type;
  QPointer<QObject> object;
  int child = -1;
  // For QAccessible::TableModelChanged only.
  QAccessibleTableModelChangeEvent::ModelChangeType change = QAccessibleTableModelChangeEvent::ModelReset;
  int firstRow = -1;
  int lastRow = -1;
};

// Turns accessibility on and records every event Qt would hand to a screen reader, in
// place of a bridge, for as long as it lives.
class AccessibilityRecorder {
 public:
  AccessibilityRecorder() {
    Events().clear();
    QGuiApplicationPrivate::platformIntegration()->accessibility()->setActive(true);
    QAccessible::installUpdateHandler(&Record);
  }
  ~AccessibilityRecorder() {
    QAccessible::installUpdateHandler(nullptr);
    QGuiApplicationPrivate::platformIntegration()->accessibility()->setActive(false);
    Events().clear();
  }
  AccessibilityRecorder(const AccessibilityRecorder&) = delete;
  AccessibilityRecorder& operator=(const AccessibilityRecorder&) = delete;

  [[nodiscard]] const std::vector<SeenAccessibilityEvent>& events() const { return Events(); }
  void clear() { Events().clear(); }

  // Events of `type` about `object` (and, when given, its child `child`).
  [[nodiscard]] std::vector<SeenAccessibilityEvent> of(QAccessible::Event type, const QObject* object,
                                                       int child = -2) const {
    std::vector<SeenAccessibilityEvent> found;
    for (const SeenAccessibilityEvent& e : Events()) {
      if (e.type == type && e.object == object && (child == -2 || e.child == child)) found.push_back(e);
    }
    return found;
  }

 private:
  static std::vector<SeenAccessibilityEvent>& Events() {
    static std::vector<SeenAccessibilityEvent> events;
    return events;
  }
  static void Record(QAccessibleEvent* event) {
    SeenAccessibilityEvent seen{event->type(), event->object(), event->child()};
    if (event->type() == QAccessible::TableModelChanged) {
      const auto* change = static_cast<QAccessibleTableModelChangeEvent*>(event);
      seen.change = change->modelChangeType();
      seen.firstRow = change->firstRow();
      seen.lastRow = change->lastRow();
    }
    Events().push_back(seen);
  }
};

}  // namespace corvanta::testing
