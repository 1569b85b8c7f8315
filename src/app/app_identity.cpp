#include "app/app_identity.h"

#include <QApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QString>

// The icon lives in this static library; without an explicit reference the linker would drop
// the resource's initialiser. Q_INIT_RESOURCE must be used outside any namespace.
static void initAppResources() { Q_INIT_RESOURCE(corvanta_app); }

namespace corvanta::app {
namespace {

QString ToQString(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

}  // namespace

void RegisterMetadata(const AppMetadata& metadata) {
  initAppResources();
  // Qt keys its per-application storage (QStandardPaths, QSettings) by the application name, so
  // it is the identifier, and the desktop file name ties windows to the desktop entry. No
  // display name is set: Qt would append it to the window title on some platforms.
  QCoreApplication::setApplicationName(ToQString(metadata.ID));
  QGuiApplication::setDesktopFileName(ToQString(metadata.ID));
  // The packaged version; the window title and the workspace show `Version` instead.
  QCoreApplication::setApplicationVersion(ToQString(metadata.Version));
}

void ApplyApplicationIcon(const AppMetadata& metadata) {
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/") + ToQString(metadata.Icon)));
}

}  // namespace corvanta::app
