// main() for GUI tests: a QApplication on the offscreen platform around the GoogleTest run.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>
#include <cstdlib>

int main(int argc, char** argv) {
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  ::testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  int status = 0;
  QTimer::singleShot(0, &app, [&] {
    status = RUN_ALL_TESTS();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::exit(status);
  });
  QApplication::exec();
  return status;
}
