#include "chat/workspace_splitter.h"

#include <QResizeEvent>
#include <algorithm>
#include <cmath>

namespace corvanta::chat {

WorkspaceSplitter::WorkspaceSplitter(double firstShare, QWidget* parent)
    : QSplitter(Qt::Horizontal, parent), firstShare_(firstShare) {
  setChildrenCollapsible(false);
  // Emitted only for the user's drags, not for setSizes().
  connect(this, &QSplitter::splitterMoved, this, [this] { userMoved_ = true; });
}

void WorkspaceSplitter::resizeEvent(QResizeEvent* event) {
  QSplitter::resizeEvent(event);
  if (!userMoved_) applyShare();
}

void WorkspaceSplitter::applyShare() {
  if (count() != 2) return;
  const int available = width() - handleWidth();
  if (available <= 0) return;
  const int first = std::min(available, static_cast<int>(std::lround(width() * firstShare_)));
  // setSizes() keeps each pane at its minimum width by itself.
  setSizes({first, available - first});
}

}  // namespace corvanta::chat
