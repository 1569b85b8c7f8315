// The message list on its own: row heights, scrolling, measuring only what is shown, copying.
#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QWheelEvent>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "chat/message_delegate.h"
#include "chat/message_list_model.h"
#include "chat/message_list_view.h"
#include "storage/sqlite_store.h"

namespace corvanta::testing {
namespace {

using chat::MessageListModel;
using chat::MessageListView;

std::string Words(int count) {
  std::string s;
  for (int i = 0; i < count; ++i) s += "word" + std::to_string(i % 10) + " ";
  return s;
}

std::string Repeat(const std::string& unit, int times) {
  std::string s;
  for (int i = 0; i < times; ++i) s += unit;
  return s;
}

// A view over its own message sequence, shown at a given size.
struct Harness {
  std::vector<storage::Message> messages;
  std::unique_ptr<MessageListView> view = std::make_unique<MessageListView>();
  MessageListModel* model = new MessageListModel(messages, view.get());

  Harness() { view->setModel(model); }

  void Add(std::string content, std::string role = "user") {
    messages.push_back({"id" + std::to_string(messages.size()), "s", std::move(role), std::move(content), {}});
  }
  // Shows the view at w x h with every row added so far.
  void Show(int w, int h) {
    model->Reload([] {});
    view->resize(w, h);
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
  }
  QRect Rect(int row) const { return view->visualRect(model->index(row, 0)); }
  int ViewportHeight() const { return view->viewport()->height(); }
  // The last row is wholly in view with its bottom on the view's bottom edge.
  void ExpectLastRowAtBottom() const {
    const QRect last = Rect(static_cast<int>(messages.size()) - 1);
    EXPECT_EQ(last.bottom(), ViewportHeight() - 1);
    EXPECT_GE(last.top(), 0);
  }
};

TEST(MessageListViewTest, RowsGrowWithTheirTextAndWrapEvenWithoutBlanks) {
  Harness h;
  h.Add("hi");
  const std::vector<std::pair<const char*, std::string>> longer = {
      {"words", Words(120)},
      {"url", "https://example.com/" + Repeat("abcdefghij", 60)},
      {"cjk", Repeat("汉字很长的句子没有空格", 40)},
      {"paragraphs", "first\n\nsecond\n\nthird\nfourth"},
  };
  for (const auto& [name, text] : longer) h.Add(text, "assistant");
  h.Show(400, 3000);
  const int shortHeight = h.Rect(0).height();
  for (std::size_t i = 0; i < longer.size(); ++i) {
    SCOPED_TRACE(longer[i].first);
    EXPECT_GT(h.Rect(static_cast<int>(i) + 1).height(), shortHeight + 3 * h.view->fontMetrics().height());
  }
  EXPECT_EQ(h.model->index(1, 0).data(MessageListModel::kRoleLabelRole).toString(), "[assistant]");
}

TEST(MessageListViewTest, ScrollToBottomShowsTheLastRowWholeAndStaysThereThroughResizesAndNewRows) {
  Harness h;
  for (int i = 0; i < 300; ++i) h.Add(Words(5 + (i * 37) % 40));
  h.Show(500, 400);
  EXPECT_EQ(h.view->indexAt(QPoint(5, 2)).row(), 0);

  h.view->scrollToBottom();
  h.ExpectLastRowAtBottom();
  h.view->resize(320, 260);
  QApplication::processEvents();
  h.ExpectLastRowAtBottom();

  h.Add(Words(60));
  h.model->Appended();
  h.ExpectLastRowAtBottom();

  // Scrolled away from the bottom, the view keeps its place when rows arrive.
  h.view->verticalScrollBar()->setValue(h.view->verticalScrollBar()->value() - 5000);
  const int top = h.view->indexAt(QPoint(5, 0)).row();
  const int topY = h.Rect(top).top();
  h.Add("another");
  h.model->Appended();
  EXPECT_EQ(h.view->indexAt(QPoint(5, 0)).row(), top);
  EXPECT_EQ(h.Rect(top).top(), topY);
}

TEST(MessageListViewTest, TenThousandRowsAreShownAndResizedMeasuringOnlyRowsInView) {
  Harness h;
  const std::string longParagraphs = Repeat(Words(150) + "\n\n", 8);  // about 8 KB
  const std::string cjk = Repeat("中文消息的内容，", 300);
  for (int i = 0; i < 10000; ++i) {
    if (i % 50 == 10) {
      h.Add(longParagraphs, "assistant");
    } else if (i % 50 == 35) {
      h.Add(cjk, "assistant");
    } else {
      h.Add("message " + std::to_string(i) + " " + Words(i % 30));
    }
  }
  h.Show(600, 500);
  for (const QSize size : {QSize(900, 700), QSize(420, 300), QSize(700, 520)}) {
    h.view->resize(size);
    QApplication::processEvents();
  }
  h.view->scrollToBottom();
  h.ExpectLastRowAtBottom();
  h.view->setFocus();
  QTest::keyClick(h.view.get(), Qt::Key_Home);
  EXPECT_EQ(h.view->indexAt(QPoint(5, 2)).row(), 0);
  EXPECT_EQ(h.view->currentIndex().row(), 0);
  QTest::keyClick(h.view.get(), Qt::Key_PageDown);
  EXPECT_EQ(h.view->verticalScrollBar()->value(), h.ViewportHeight());
  QTest::keyClick(h.view.get(), Qt::Key_End);
  EXPECT_EQ(h.view->currentIndex().row(), 9999);
  h.ExpectLastRowAtBottom();

  const auto laidOut = h.view->messageDelegate()->layoutCount();
  EXPECT_GT(laidOut, 0u);
  // Four widths, each showing a screenful or two: a few hundred rows at most, not 10,000.
  EXPECT_LT(laidOut, 1000u);
}

TEST(MessageListViewTest, ArrowsScrollThroughARowTallerThanTheView) {
  Harness h;
  h.Add("short");
  h.Add(Repeat(Words(40) + "\n", 60), "assistant");
  h.Add("after");
  h.Show(400, 200);
  h.view->setFocus();
  h.view->setCurrentIndex(h.model->index(1, 0));
  h.view->scrollTo(h.model->index(1, 0), QAbstractItemView::PositionAtTop);
  ASSERT_EQ(h.Rect(1).top(), 0);
  QTest::keyClick(h.view.get(), Qt::Key_Down);
  EXPECT_EQ(h.view->currentIndex().row(), 1);
  EXPECT_LT(h.Rect(1).top(), 0);
  QTest::keyClick(h.view.get(), Qt::Key_Up);
  EXPECT_EQ(h.Rect(1).top(), 0);

  // The wheel scrolls by pixels too, down and back.
  const QPoint at = h.view->viewport()->rect().center();
  QWheelEvent down(at, h.view->viewport()->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                   Qt::NoScrollPhase, false);
  QApplication::sendEvent(h.view->viewport(), &down);
  EXPECT_LT(h.Rect(1).top(), 0);
  QWheelEvent up(at, h.view->viewport()->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                 Qt::NoScrollPhase, false);
  QApplication::sendEvent(h.view->viewport(), &up);
  EXPECT_EQ(h.Rect(1).top(), 0);
}

TEST(MessageListViewTest, TheSelectedMessageCanBeCopied) {
  Harness h;
  h.Add("first message");
  h.Add("second 第二 message", "assistant");
  h.Show(400, 300);
  QApplication::clipboard()->clear();

  QTest::mouseClick(h.view->viewport(), Qt::LeftButton, Qt::NoModifier, h.Rect(1).center());
  ASSERT_EQ(h.view->currentIndex().row(), 1);
  QTest::keySequence(h.view.get(), QKeySequence::Copy);
  EXPECT_EQ(QApplication::clipboard()->text(), QString::fromUtf8("second 第二 message"));

  // The context menu's "Copy" copies the row it was opened on.
  QApplication::clipboard()->clear();
  QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, h.Rect(0).center(), h.view->viewport()->mapToGlobal(h.Rect(0).center()));
  QApplication::sendEvent(h.view->viewport(), &menuEvent);
  auto* menu = h.view->findChild<QMenu*>();
  ASSERT_NE(menu, nullptr);
  ASSERT_EQ(menu->actions().size(), 1);
  EXPECT_EQ(menu->actions()[0]->text(), "Copy");
  menu->actions()[0]->trigger();
  EXPECT_EQ(QApplication::clipboard()->text(), "first message");
  menu->close();

  // A double-click opens the row's text read-only, for selecting any part of it.
  QTest::mouseDClick(h.view->viewport(), Qt::LeftButton, Qt::NoModifier, h.Rect(1).center());
  auto* editor = h.view->viewport()->findChild<QPlainTextEdit*>();
  ASSERT_NE(editor, nullptr);
  EXPECT_TRUE(editor->isReadOnly());
  EXPECT_EQ(editor->toPlainText(), QString::fromUtf8("second 第二 message"));
  EXPECT_EQ(h.messages[1].Content, "second 第二 message");
}

}  // namespace
}  // namespace corvanta::testing
