// Text from the service is shown as the characters it is, never as markup: a reply or an error
// page holding tags and links is painted with its angle brackets, in the message list and in
// both forms of the failure dialog. What is checked is what reaches the paint engine.
#include <gtest/gtest.h>

#include <QDialog>
#include <QLabel>
#include <QMainWindow>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTextItem>
#include <memory>
#include <string>

#include "app/dialogs.h"
#include "chat/chat_ui.h"
#include "chat/message_list_view.h"
#include "config/config.h"
#include "storage/sqlite_store.h"
#include "support/event_loop.h"
#include "support/raw_http_server.h"
#include "support/temp_home.h"

namespace corvanta::testing {
namespace {

const QString kMarkup = QStringLiteral(
    "<b>bold?</b> <img src=\"http://tracker.invalid/p.png\"> <a href=\"http://phish.invalid/\">click</a> &amp;");

// A paint device that keeps the text of every text item drawn on it and draws nothing.
class TextRecorder : public QPaintDevice {
 public:
  explicit TextRecorder(QSize size) : size_(size) {}
  ~TextRecorder() override = default;

  [[nodiscard]] QPaintEngine* paintEngine() const override { return &engine_; }
  // Everything painted as text, with blanks and line breaks removed: wrapping may split the
  // text anywhere between words.
  [[nodiscard]] QString Painted() const {
    QString all = engine_.text;
    all.remove(QRegularExpression(QStringLiteral("\\s")));
    return all;
  }

 protected:
  [[nodiscard]] int metric(PaintDeviceMetric m) const override {
    switch (m) {
      case PdmWidth:
        return size_.width();
      case PdmHeight:
        return size_.height();
      case PdmWidthMM:
        return size_.width() * 254 / 960;
      case PdmHeightMM:
        return size_.height() * 254 / 960;
      case PdmNumColors:
        return 1 << 24;
      case PdmDepth:
        return 32;
      case PdmDpiX:
      case PdmDpiY:
      case PdmPhysicalDpiX:
      case PdmPhysicalDpiY:
        return 96;
      case PdmDevicePixelRatio:
        return 1;
      case PdmDevicePixelRatioScaled:
        return static_cast<int>(devicePixelRatioFScale());
      default:
        return 0;
    }
  }

 private:
  class Engine : public QPaintEngine {
   public:
    bool begin(QPaintDevice*) override { return true; }
    bool end() override { return true; }
    void updateState(const QPaintEngineState&) override {}
    void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
    // The two polygon overloads fall back on each other: one must be ours.
    void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
    void drawTextItem(const QPointF&, const QTextItem& item) override { text += item.text(); }
    [[nodiscard]] Type type() const override { return QPaintEngine::User; }
    QString text;
  };

  QSize size_;
  mutable Engine engine_;
};

QString PaintedText(QWidget* widget) {
  TextRecorder recorder(widget->size());
  widget->render(&recorder);
  return recorder.Painted();
}

QString WithoutBlanks(QString s) {
  s.remove(QRegularExpression(QStringLiteral("\\s")));
  return s;
}

TEST(LiteralTextTest, MessagesWithMarkupArePaintedAsTheirCharacters) {
  TempHome home;
  auto store = storage::NewSQLiteStore(home.path());
  ASSERT_TRUE(store) << store.error().message();
  const std::string markup = kMarkup.toStdString();
  RawHTTPServer service([&](const RawRequest&, RawConnection& out) {
    out.Respond(200, R"({"choices":[{"message":{"role":"assistant","content":"reply )" +
                         std::string("\\u003cb\\u003eloud\\u003c/b\\u003e <img src='x'>") + R"("}}]})");
  });
  config::Config config;
  config.APIBaseURL = service.URL();
  config.APIKey = "sk-test";
  QMainWindow window;
  auto ui = chat::NewChatUI(config, **store, "1.0.1");
  window.setCentralWidget(ui->BuildUI(&window));
  window.resize(1000, 700);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

  ui->inputEntry->setPlainText(kMarkup);
  QTest::mouseClick(window.findChild<QPushButton*>(QStringLiteral("sendButton")), Qt::LeftButton);
  ASSERT_TRUE(RunUntil([&] { return ui->messages.size() >= 2; }));
  ASSERT_TRUE(RunUntil([&] { return ui->messageList->viewport()->isVisible(); }));

  const QString painted = PaintedText(ui->messageList->viewport());
  EXPECT_TRUE(painted.contains(WithoutBlanks(kMarkup))) << painted.toStdString();
  EXPECT_TRUE(painted.contains(QStringLiteral("reply<b>loud</b><imgsrc='x'>"))) << painted.toStdString();
  EXPECT_TRUE(painted.contains(QStringLiteral("[user]"))) << painted.toStdString();
  ui.reset();
}

TEST(LiteralTextTest, FailureDialogShowsAnErrorPageAsItsCharacters) {
  QWidget parent;
  parent.resize(800, 600);
  parent.show();
  const QString shortPage = QStringLiteral("登录失败: 登录失败 (状态码 502): ") + kMarkup;
  QString longPage = QStringLiteral("生成API密钥失败: 生成API密钥失败 (状态码 500): <html>");
  for (int i = 0; i < 40; ++i) longPage += QStringLiteral("\n<p>line %1</p> ").arg(i) + kMarkup;
  for (const QString& message : {shortPage, longPage}) {
    SCOPED_TRACE(message.size());
    QDialog* dialog = app::OpenFailureDialog(&parent, message);
    ASSERT_TRUE(RunUntil([&] { return dialog->isVisible(); }));
    if (auto* box = qobject_cast<dialogs::MessageDialog*>(dialog)) {
      EXPECT_EQ(box->text(), message);  // its labels are checked for plain text below
    } else {
      auto* text = dialog->findChild<QPlainTextEdit*>(QStringLiteral("errorText"));
      ASSERT_NE(text, nullptr);
      EXPECT_EQ(text->toPlainText(), message);
    }
    // What is on screen: the first lines of the page, tags and all.
    const QString painted = PaintedText(dialog);
    EXPECT_TRUE(painted.contains(WithoutBlanks(message.left(message.indexOf(QStringLiteral("</a>")) + 4))))
        << painted.toStdString();
    for (QLabel* label : dialog->findChildren<QLabel*>()) {
      if (!label->text().isEmpty()) {
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
      }
    }
    dialog->close();
    RunPending();
  }
}

}  // namespace
}  // namespace corvanta::testing
