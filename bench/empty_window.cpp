// The start-up baseline: a minimal Qt program that shows an empty 1200 x 800 window and ends
// right after its first paint, as corvanta-bench-app does.
#include <unistd.h>

#include <QApplication>
#include <QWidget>

#include "first_paint.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QWidget window;
  window.resize(1200, 800);
  window.show();
  auto* watcher = new corvanta::bench::PaintWatcher(window);
  watcher->Arm(window, [] { ::_exit(0); });
  QApplication::exec();
  return 5;  // closed without ever painting
}
