#pragma once

#include <QObject>
#include <QPointer>
#include <functional>

class QWidget;

namespace corvanta::bench {

// Runs an action right after a top-level window has been painted and flushed with `probe` in
// the painted area: the window's expose and update requests are delivered through here, so
// "after" means after the whole window's paint, not after one widget's.
class PaintWatcher : public QObject {
 public:
  explicit PaintWatcher(QWidget& window);

  // The next paint of the window that includes `probe` runs `action` (once).
  void Arm(QWidget& probe, std::function<void()> action);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QPointer<QWidget> window_;
  QPointer<QObject> handle_;
  QPointer<QWidget> probe_;
  std::function<void()> action_;
  bool probePainted_ = false;
  bool delivering_ = false;
};

}  // namespace corvanta::bench
