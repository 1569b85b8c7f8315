#include "app/app_identity.h"

#include <QApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QImageReader>
#include <QPixmap>
#include <QString>

// The icon lives in this static library; without an explicit reference the linker would drop
// the resource's initialiser. Q_INIT_RESOURCE must be used outside any namespace.
static void initAppResources() { Q_INIT_RESOURCE(corvanta_app); }

namespace corvanta::app {
namespace {

QString ToQString(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// Read in the format its name gives. Left to find the format itself, the image reader first
// loads every image-format plugin (and the libraries behind them) to ask each about the file,
// which costs more at start-up than reading the picture.
QIcon LoadIcon(const QString& path) {
  QImageReader reader(path, QFileInfo(path).suffix().toLower().toLatin1());
  reader.setAutoDetectImageFormat(false);
  QImage image = reader.read();
  if (image.isNull()) return QIcon(path);
  return QIcon(QPixmap::fromImage(std::move(image)));
}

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
  QApplication::setWindowIcon(LoadIcon(QStringLiteral(":/") + ToQString(metadata.Icon)));
}

}  // namespace corvanta::app
