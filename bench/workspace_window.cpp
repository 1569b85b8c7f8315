// The fair start-up baseline: a plain Qt program that builds the workspace's widget tree with
// the same texts and fonts (toolbar, the two lists, the labels, the input, Send) but no data,
// no configuration, no key and no database, shows it at 1200 x 800 and ends right after its
// first paint, as corvanta-bench-app does. What our start costs beyond it is ours.
#include <unistd.h>

#include <QApplication>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSplitter>
#include <QVBoxLayout>

#include "first_paint.h"

namespace {

QWidget* Column(const QString& title, QWidget* body) {
  auto* column = new QWidget;
  auto* layout = new QVBoxLayout(column);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* label = new QLabel(title);
  label->setTextFormat(Qt::PlainText);
  layout->addWidget(label);
  layout->addWidget(body, 1);
  return column;
}

QWidget* Workspace() {
  auto* toolbar = new QWidget;
  toolbar->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  auto* bar = new QHBoxLayout(toolbar);
  bar->setContentsMargins(0, 0, 0, 0);
  bar->addWidget(new QPushButton(QStringLiteral("New Session")));
  bar->addStretch(1);
  auto* version = new QLabel(QStringLiteral("v1.0.1"));
  version->setTextFormat(Qt::PlainText);
  QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  mono.setBold(false);
  mono.setItalic(false);
  version->setFont(mono);
  bar->addWidget(version);
  bar->addWidget(new QPushButton(QStringLiteral("Settings")));
  bar->addWidget(new QPushButton(QStringLiteral("About")));

  auto* input = new QPlainTextEdit;
  input->setPlaceholderText(QStringLiteral("Type your message here..."));
  input->setLineWrapMode(QPlainTextEdit::NoWrap);
  const QFontMetrics fm(input->font());
  const int height = 3 * fm.lineSpacing() + 2 * static_cast<int>(input->document()->documentMargin()) +
                     2 * input->frameWidth() + input->horizontalScrollBar()->sizeHint().height();
  input->setFixedHeight(height);
  auto* inputArea = new QWidget;
  auto* inputRow = new QHBoxLayout(inputArea);
  inputRow->setContentsMargins(0, 0, 0, 0);
  inputRow->addWidget(input, 1);
  inputRow->addWidget(new QPushButton(QStringLiteral("Send")), 0);

  auto* right = new QWidget;
  auto* rightColumn = new QVBoxLayout(right);
  rightColumn->setContentsMargins(0, 0, 0, 0);
  rightColumn->addWidget(Column(QStringLiteral("Messages"), new QListView), 1);
  rightColumn->addWidget(inputArea, 0);

  auto* splitter = new QSplitter(Qt::Horizontal);
  splitter->setChildrenCollapsible(false);
  splitter->addWidget(Column(QStringLiteral("Recent Sessions"), new QListView));
  splitter->addWidget(right);
  splitter->setSizes({240, 960});

  auto* root = new QWidget;
  auto* layout = new QVBoxLayout(root);
  layout->addWidget(toolbar, 0);
  layout->addWidget(splitter, 1);
  return root;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QMainWindow window;
  window.setWindowTitle(QStringLiteral("Corvanta Chat v1.0.1"));
  window.setCentralWidget(Workspace());
  window.resize(1200, 800);
  window.show();
  auto* watcher = new corvanta::bench::PaintWatcher(window);
  watcher->Arm(window, [] { ::_exit(0); });
  QApplication::exec();
  return 5;  // closed without ever painting
}
