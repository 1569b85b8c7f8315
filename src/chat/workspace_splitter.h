#pragma once

#include <QSplitter>

namespace corvanta::chat {

// A horizontal splitter that gives the first pane a fixed share of the width on every
// resize until the user drags the divider; from then on the user's choice stands.
// (QSplitter alone only applies initial sizes once and then spreads extra width by
// stretch, which drifts from the share.)
class WorkspaceSplitter : public QSplitter {
  Q_OBJECT

 public:
  WorkspaceSplitter(double firstShare, QWidget* parent = nullptr);

  [[nodiscard]] bool userMoved() const { return userMoved_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void applyShare();

  double firstShare_;
  bool userMoved_ = false;
};

}  // namespace corvanta::chat
