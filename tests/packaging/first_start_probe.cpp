// A Qt plugin that the packaging test loads into the packaged program (QT_PLUGIN_PATH and
// QT_QPA_GENERIC_PLUGINS) to see what its window shows, without changing the program. Once
// the main window is visible it writes a report, one tab-separated line per fact, to the file
// named by CORVANTA_PROBE_REPORT:
//   title <title>, size <w>x<h>, version <application version>, desktop <desktop file name>,
//   icon <sizes of the application icon>, then label <text>, entry <placeholder> <normal|masked>
//   and button <text> for every visible label, line entry and button of the window.
#include <QAbstractButton>
#include <QApplication>
#include <QGenericPlugin>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QSaveFile>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <utility>

namespace {

QWidget* VisibleMainWindow() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->isWindow() && w->isVisible() && !w->windowTitle().isEmpty()) return w;
  }
  return nullptr;
}

QStringList Describe(QWidget* window) {
  QStringList lines;
  lines << QStringLiteral("title\t") + window->windowTitle();
  lines << QStringLiteral("size\t%1x%2").arg(window->width()).arg(window->height());
  lines << QStringLiteral("version\t") + QCoreApplication::applicationVersion();
  lines << QStringLiteral("desktop\t") + QGuiApplication::desktopFileName();
  QStringList sizes;
  for (const QSize& s : QApplication::windowIcon().availableSizes()) {
    sizes << QStringLiteral("%1x%2").arg(s.width()).arg(s.height());
  }
  lines << QStringLiteral("icon\t") + sizes.join(QLatin1Char(' '));
  for (QWidget* w : window->findChildren<QWidget*>()) {
    if (!w->isVisibleTo(window)) continue;
    if (auto* label = qobject_cast<QLabel*>(w); label != nullptr && !label->text().isEmpty()) {
      lines << QStringLiteral("label\t") + label->text();
    } else if (auto* entry = qobject_cast<QLineEdit*>(w)) {
      const bool masked = entry->echoMode() != QLineEdit::Normal;
      lines << QStringLiteral("entry\t") + entry->placeholderText() +
                   (masked ? QStringLiteral("\tmasked") : QStringLiteral("\tnormal"));
    } else if (auto* button = qobject_cast<QAbstractButton*>(w); button != nullptr && !button->text().isEmpty()) {
      lines << QStringLiteral("button\t") + button->text();
    }
  }
  return lines;
}

class Probe : public QObject {
 public:
  explicit Probe(QString reportPath) : reportPath_(std::move(reportPath)) {
    timer_.setInterval(50);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { poll(); });
    timer_.start();
  }

 private:
  void poll() {
    QWidget* window = VisibleMainWindow();
    if (window == nullptr) return;
    timer_.stop();
    // Written whole under another name and renamed, so the test never reads half a report.
    QSaveFile file(reportPath_);
    if (!file.open(QIODevice::WriteOnly)) return;
    file.write((Describe(window).join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
    file.commit();
  }

  QString reportPath_;
  QTimer timer_;
};

}  // namespace

class FirstStartProbePlugin : public QGenericPlugin {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "first_start_probe.json")

 public:
  QObject* create(const QString& key, const QString& /*parameters*/) override {
    const QString report = qEnvironmentVariable("CORVANTA_PROBE_REPORT");
    if (key.compare(QLatin1String("corvantafirststartprobe"), Qt::CaseInsensitive) != 0 || report.isEmpty()) {
      return nullptr;
    }
    return new Probe(report);
  }
};

#include "first_start_probe.moc"
