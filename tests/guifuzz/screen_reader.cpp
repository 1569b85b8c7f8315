#include "screen_reader.h"

#include <QtGui/private/qguiapplication_p.h>
#include <qpa/qplatformaccessibility.h>
#include <qpa/qplatformintegration.h>

#include <QAccessible>
#include <QPointer>
#include <QString>
#include <QWidget>

namespace corvanta::guifuzz {
namespace {

// Reads an interface as a screen reader speaks it. The total keeps the reads from being
// optimised away.
std::size_t Read(QAccessibleInterface* iface) {
  if (iface == nullptr || !iface->isValid()) return 0;
  std::size_t heard = iface->text(QAccessible::Name).size() + iface->text(QAccessible::Description).size() +
                      iface->text(QAccessible::Value).size() + static_cast<std::size_t>(iface->role());
  heard += iface->state().focused ? 1 : 0;
  (void)iface->rect();
  if (QAccessibleTextInterface* text = iface->textInterface(); text != nullptr) {
    const int count = text->characterCount();
    heard += text->text(0, std::min(count, 200)).size();
    (void)text->cursorPosition();
  }
  if (QAccessibleTableInterface* table = iface->tableInterface(); table != nullptr) {
    heard += static_cast<std::size_t>(table->rowCount() + table->columnCount());
    for (QAccessibleInterface* cell : table->selectedCells()) {
      if (cell != nullptr) heard += cell->text(QAccessible::Name).size();
    }
  }
  return heard;
}

std::size_t heard = 0;
QPointer<QWidget> g_mainWindow;

// The workspace's lists; Qt's file dialog warns about cells its model has not fetched yet.
bool InMainWindow(const QAccessibleInterface* iface) {
  const auto* widget = qobject_cast<const QWidget*>(iface->object());
  return widget != nullptr && g_mainWindow != nullptr && widget->window() == g_mainWindow;
}

void Listen(QAccessibleEvent* event) {
  QAccessibleInterface* iface = event->accessibleInterface();
  if (iface == nullptr || !iface->isValid()) return;
  heard += Read(iface);
  heard += Read(iface->parent());
  // A table's rows by row and column (as the bridge reads cells); other objects' first and
  // last children.
  if (QAccessibleTableInterface* table = iface->tableInterface(); table != nullptr) {
    if (!InMainWindow(iface)) return;
    const int rows = table->rowCount();
    const int columns = table->columnCount();
    for (int row : {0, rows / 2, rows - 1}) {
      if (row < 0 || row >= rows) continue;
      for (int column = 0; column < std::min(columns, 2); ++column) heard += Read(table->cellAt(row, column));
    }
    return;
  }
  const int children = iface->childCount();
  for (int i = 0; i < std::min(children, 3); ++i) heard += Read(iface->child(i));
  if (children > 3) heard += Read(iface->child(children - 1));
}

}  // namespace

bool StartScreenReader(QWidget* mainWindow) {
  g_mainWindow = mainWindow;
  QPlatformAccessibility* platform = QGuiApplicationPrivate::platformIntegration()->accessibility();
  if (platform == nullptr) return false;
  platform->setActive(true);
  QAccessible::installUpdateHandler(&Listen);
  return true;
}

}  // namespace corvanta::guifuzz
