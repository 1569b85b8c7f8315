/*
 * Keeps exports inside one folder and keeps Qt's file dialogs from changing anything on disk.
 * ConfinedSaveDialog wraps the program's own dialog and rewrites the path it returns through
 * ConfinedPath; the read-only event filter works apart from that, on the whole application once
 * installed.
 */
#include "confined_save_dialog.h"

#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QFileDialog>

namespace corvanta::guifuzz {
namespace {

class ReadOnlyFileDialogs : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show) {
      if (auto* dialog = qobject_cast<QFileDialog*>(watched)) dialog->setOption(QFileDialog::ReadOnly, true);
    }
    // False lets the event go on to the dialog, which would otherwise miss its own Show.
    return false;
  }
};

}  // namespace

std::string ConfinedPath(const std::string& home, const std::string& chosen) {
  // cleanPath resolves "." and "..", so what starts with the home folder stays inside it.
  const QString root = QDir::cleanPath(QString::fromStdString(home));
  QString path = QDir::cleanPath(QString::fromStdString(chosen));
  if (QDir::isRelativePath(path)) path = QDir::cleanPath(root + u'/' + path);
  // The added slash keeps /home2 from passing as a path inside /home.
  if (path.startsWith(root + u'/')) return path.toStdString();
  // With home /h, /etc/x becomes /h/outside/etc/x.
  return QDir::cleanPath(root + QStringLiteral("/outside/") + path).toStdString();
}

chat::SaveDialog ConfinedSaveDialog(std::string home) {
  return [home = std::move(home)](QWidget* parent, const QString& suggestedName,
                                  std::function<void(chat::SaveTarget)> chosen) {
    chat::OpenSaveFileDialog(parent, suggestedName, [home, chosen](chat::SaveTarget target) {
      target.path = QString::fromStdString(ConfinedPath(home, target.path.toStdString()));
      chosen(std::move(target));
    });
  };
}

void KeepFileDialogsReadOnly() { qApp->installEventFilter(new ReadOnlyFileDialogs(qApp)); }

}  // namespace corvanta::guifuzz
