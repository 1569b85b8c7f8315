// Another program on the display that has copied something: it owns the X11 clipboard (or the
// primary selection) with the text of a file and answers requests for it until it is killed.
//
// Usage: clipboard_owner FILE clipboard|selection [markdown-first]
// Prints "ready" once it owns the selection. With "markdown-first" it offers text/markdown
// (the same bytes) ahead of text/plain, as some programs do.
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QMimeData>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("usage: clipboard_owner FILE clipboard|selection [markdown-first]\n", stderr);
    return 2;
  }
  const QString path = QString::fromLocal8Bit(argv[1]);
  const QClipboard::Mode mode = std::strcmp(argv[2], "selection") == 0 ? QClipboard::Selection : QClipboard::Clipboard;
  const bool markdownFirst = argc > 3 && std::strcmp(argv[3], "markdown-first") == 0;
  QApplication app(argc, argv);
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    std::fprintf(stderr, "clipboard_owner: cannot read %s\n", argv[1]);
    return 2;
  }
  const QByteArray bytes = file.readAll();
  auto* data = new QMimeData;
  if (markdownFirst) data->setData(QStringLiteral("text/markdown"), bytes);
  data->setText(QString::fromUtf8(bytes));
  // Qt checks with the server that the ownership took before it returns.
  QGuiApplication::clipboard()->setMimeData(data, mode);
  std::puts("ready");
  std::fflush(stdout);
  return QApplication::exec();
}
