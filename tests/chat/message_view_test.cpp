// The message list on its own: row heights, scrolling, laying out only what is shown,
// copying, the keyboard, marks and highlights. (What each line shows is compared with Qt's
// own layout in message_view_reference_test.cpp.)
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QImage>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextLayout>
#include <QWheelEvent>
#include <QtMath>
#include <memory>
#include <string>
#include <vector>

#include "chat/message_delegate.h"
#include "chat/message_list_model.h"
#include "chat/message_list_view.h"
#include "message_view_harness.h"
#include "storage/sqlite_store.h"

namespace corvanta::testing {
namespace {

using chat::MessageDelegate;
using chat::MessageListModel;
using chat::MessageListView;

// Row 0 is the yardstick and rows 1 to 4 grow in different ways: by wrapping at blanks, by
// breaking inside a URL or CJK text that offers no blank, and by newlines. The last text makes six
// lines with its empty ones, five more than "hi", so a margin of three font heights holds without
// depending on exact spacing.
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
  // The window is tall so that the rows come into view and are measured. Rows out of view may
  // still have guessed heights, which would make the comparison below meaningless.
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
  // 37 and 40 share no factor, so the word counts run through 5 to 44 in scrambled order: row 0
  // has 5 words, row 1 has 42, row 2 has 39. Neighbouring rows thus differ in height.
  for (int i = 0; i < 300; ++i) h.Add(Words(5 + (i * 37) % 40));
  h.Show(500, 400);
  EXPECT_EQ(h.view->indexAt(QPoint(5, 2)).row(), 0);

  h.view->scrollToBottom();
  h.ExpectLastRowAtBottom();
  // Narrower and lower at once: the rows wrap to more lines while the viewport shrinks, so the old
  // scroll value would no longer be the bottom.
  h.view->resize(320, 260);
  QApplication::processEvents();
  h.ExpectLastRowAtBottom();

  h.Add(Words(60));
  // The view learns of the added row through this call. Since it stood at the bottom, it has to
  // follow without another scrollToBottom().
  h.model->appended();
  h.ExpectLastRowAtBottom();

  // Scrolled away from the bottom, the view keeps its place when rows arrive.
  h.view->verticalScrollBar()->setValue(h.view->verticalScrollBar()->value() - 5000);
  const int top = h.view->indexAt(QPoint(5, 0)).row();
  // The row number alone would miss a shift of a few pixels, so the row's exact top is kept as
  // well.
  const int topY = h.Rect(top).top();
  h.Add("another");
  h.model->appended();
  EXPECT_EQ(h.view->indexAt(QPoint(5, 0)).row(), top);
  EXPECT_EQ(h.Rect(top).top(), topY);
}

TEST(MessageListViewTest, TenThousandRowsAreShownAndResizedMeasuringOnlyRowsInView) {
  Harness h;
  const std::string longParagraphs = Repeat(Words(150) + "\n\n", 8);  // about 8 KB
  const std::string cjk = Repeat("中文消息的内容，", 300);
  for (int i = 0; i < 10000; ++i) {
    // Rows 10, 60, 110 and so on get the long paragraphs, and rows 35, 85, 135 the CJK text: 200
    // of each among 10,000. The rest hold up to 29 extra words, so a height guessed from one kind
    // of row is wrong for the others.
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
    // Events are processed after each resize so that each width is really laid out and shown,
    // rather than only the last one.
    QApplication::processEvents();
  }
  h.view->scrollToBottom();
  h.ExpectLastRowAtBottom();
  h.view->setFocus();
  QTest::keyClick(h.view.get(), Qt::Key_Home);
  EXPECT_EQ(h.view->indexAt(QPoint(5, 2)).row(), 0);
  EXPECT_EQ(h.view->currentIndex().row(), 0);
  QTest::keyClick(h.view.get(), Qt::Key_PageDown);
  // Home left the scroll bar at 0, so one page down puts its value at exactly one viewport height.
  EXPECT_EQ(h.view->verticalScrollBar()->value(), h.ViewportHeight());
  QTest::keyClick(h.view.get(), Qt::Key_End);
  EXPECT_EQ(h.view->currentIndex().row(), 9999);
  h.ExpectLastRowAtBottom();

  const auto laidOut = h.Layouts();
  // Without this lower bound, a counter that never counted would pass the upper one.
  EXPECT_GT(laidOut, 0u);
  // Four widths, each showing a screenful or two: a few hundred rows at most, not 10,000.
  EXPECT_LT(laidOut, 1000u);
}

TEST(MessageListViewTest, ArrowsScrollThroughARowTallerThanTheView) {
  Harness h;
  h.Add("short");
  // Sixty paragraphs of 40 words in a view 200 pixels high: the row is many screens tall, so
  // moving straight to the next row would skip text nobody could then reach with the arrows.
  h.Add(Repeat(Words(40) + "\n", 60), "assistant");
  h.Add("after");
  h.Show(400, 200);
  h.view->setFocus();
  h.view->setCurrentIndex(h.model->index(1, 0));
  h.view->scrollTo(h.model->index(1, 0), QAbstractItemView::PositionAtTop);
  ASSERT_EQ(h.Rect(1).top(), 0);
  QTest::keyClick(h.view.get(), Qt::Key_Down);
  // The key scrolled inside the row: it stays current while its top moves above the viewport. Up
  // then has to undo that step exactly, not move on to row 0.
  EXPECT_EQ(h.view->currentIndex().row(), 1);
  EXPECT_LT(h.Rect(1).top(), 0);
  QTest::keyClick(h.view.get(), Qt::Key_Up);
  EXPECT_EQ(h.Rect(1).top(), 0);

  // The wheel scrolls by pixels too, down and back.
  const QPoint at = h.view->viewport()->rect().center();
  // Qt gives wheel angles in eighths of a degree, so 120 is one notch of 15 degrees, and a
  // negative y scrolls down. The pixel delta is left empty, as with an ordinary mouse wheel. The
  // event goes to the viewport, which is where a scroll area receives its wheel events.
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
  // Cleared first, so that the comparison below cannot pass on text left by an earlier test.
  QApplication::clipboard()->clear();

  QTest::mouseClick(h.view->viewport(), Qt::LeftButton, Qt::NoModifier, h.Rect(1).center());
  ASSERT_EQ(h.view->currentIndex().row(), 1);
  QTest::keySequence(h.view.get(), QKeySequence::Copy);
  EXPECT_EQ(QApplication::clipboard()->text(), QString::fromUtf8("second 第二 message"));

  // A double-click opens the row's text read-only, for selecting any part of it.
  QTest::mouseDClick(h.view->viewport(), Qt::LeftButton, Qt::NoModifier, h.Rect(1).center());
  // The editor is looked up as a child of the viewport, which also shows that it opens inside the
  // list and not as a window of its own.
  auto* editor = h.view->viewport()->findChild<QPlainTextEdit*>();
  ASSERT_NE(editor, nullptr);
  EXPECT_TRUE(editor->isReadOnly());
  EXPECT_EQ(editor->toPlainText(), QString::fromUtf8("second 第二 message"));
  EXPECT_EQ(h.messages[1].Content, "second 第二 message");
}

TEST(MessageListViewTest, AHugeMessageAtTheBottomIsLaidOutOnlyWhereItIsInViewThroughResizesAndAppends) {
  for (const auto& [name, text] : std::vector<std::pair<const char*, std::string>>{
           {"one paragraph", LongParagraph(1 << 20)}, {"log lines", LogLines(1 << 20)}}) {
    SCOPED_TRACE(name);
    Harness h;
    for (int i = 0; i < 20; ++i) h.Add(Words(8));
    h.Show(600, 400);
    h.view->scrollToBottom();
    // What a screenful and its margins hold: lines (drawn each from a layout of its own in a
    // huge paragraph) or paragraphs (each measured and drawn from one layout).
    const auto screenful = [&] {
      // With a viewport 400 pixels high and a line spacing of 16 this gives 400 / 16 + 8 = 33. It
      // is a lambda because the resizes below change the height: at 300 pixels the bound drops to
      // 26.
      return static_cast<std::uint64_t>(h.ViewportHeight() / h.view->fontMetrics().lineSpacing() + 8);
    };
    const auto measures = h.Measures();
    const auto layouts = h.Layouts();
    h.Append(text);
    h.ExpectLastLineWhole();
    // The counters run on through the test, so the differences are what count. A mebibyte measured
    // whole would exceed these bounds many times over. Layouts get twice the allowance, as a line
    // of a huge paragraph is laid out again to be drawn.
    EXPECT_LE(h.Measures() - measures, screenful());
    EXPECT_LE(h.Layouts() - layouts, 2 * screenful());

    // The first step widens the view by a single pixel. Even that makes the wrapping found for the
    // old width out of date, and must still cost no more than a screenful.
    for (const QSize size : {QSize(601, 400), QSize(420, 300), QSize(900, 650)}) {
      const auto startMeasures = h.Measures();
      const auto startLayouts = h.Layouts();
      h.view->resize(size);
      QApplication::processEvents();
      h.ExpectLastLineWhole();
      EXPECT_LE(h.Measures() - startMeasures, screenful());
      EXPECT_LE(h.Layouts() - startLayouts, 2 * screenful());
    }
    const auto startMeasures = h.Measures();
    h.Append(Words(30), "user");
    h.ExpectLastLineWhole();
    // The huge message is still partly in view above the new row. It has only moved, so it must
    // not be measured again as a whole.
    EXPECT_LE(h.Measures() - startMeasures, screenful());
  }
}

TEST(MessageListViewTest, WhatIsAtTheTopEdgeStaysThereWhenHeightsAboveBecomeRealAndOnResize) {
  Harness h;
  std::string text;
  // Paragraphs have 4 to 33 words after their number, so they wrap to different numbers of lines
  // and a guessed height is often wrong. That is what makes the anchoring below matter.
  for (int i = 0; i < 3000; ++i) text += "Line " + std::to_string(i) + " " + Words(4 + (i * 7) % 30) + "\n";
  h.Add("before");
  h.Add(text, "assistant");
  h.Add("after");
  h.Show(500, 400);

  // A jump lands on guessed offsets; stepping up makes the paragraphs it passes real.
  QScrollBar* bar = h.view->verticalScrollBar();
  bar->setValue(bar->maximum() / 2);
  const chat::TextPoint atTop = h.view->geometry().TextAtTop();
  ASSERT_EQ(atTop.row, 1);
  ASSERT_GE(atTop.position, 0);
  // Five steps of three lines up, then the same down. The bar's value is read afresh for each step
  // because the view may correct it when a guessed height above becomes real; targets computed
  // from the first value would ignore such corrections.
  for (int i = 0; i < 5; ++i) bar->setValue(bar->value() - 3 * h.view->fontMetrics().lineSpacing());
  for (int i = 0; i < 5; ++i) bar->setValue(bar->value() + 3 * h.view->fontMetrics().lineSpacing());
  EXPECT_EQ(h.view->geometry().TextAtTop(), atTop);

  // A width change re-wraps the paragraph at the top edge and keeps it there.
  for (const int width : {430, 520, 700}) {
    h.view->resize(width, 400);
    QApplication::processEvents();
    // Only the paragraph is compared, not the position in it: at another width its lines start at
    // other characters, so the position at the edge may rightly differ.
    EXPECT_EQ(h.view->geometry().TextAtTop().paragraph, atTop.paragraph) << width;
    EXPECT_FALSE(h.view->isAtBottom());
  }
}

TEST(MessageListViewTest, SelectionCopyAndTheViewerGetTheWholeOfAHugeMessage) {
  Harness h;
  const std::string text = LogLines(400000);
  h.Add("question");
  h.Add(text, "assistant");
  h.Show(500, 300);
  h.view->scrollToBottom();
  QApplication::clipboard()->clear();
  // A fixed point in the viewport, not the centre of the row's rectangle: the row is far taller
  // than the view, so its centre lies well above what is shown and a click there would miss.
  QTest::mouseClick(h.view->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(50, 150));
  ASSERT_EQ(h.view->currentIndex().row(), 1);
  QTest::keySequence(h.view.get(), QKeySequence::Copy);
  // The view lays out just what it shows, so this proves that the copy comes from the message
  // itself and not from the measured part.
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(), text);

  QTest::mouseDClick(h.view->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(50, 150));
  auto* editor = h.view->viewport()->findChild<QPlainTextEdit*>();
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->toPlainText().toStdString(), text);
}

TEST(MessageListViewTest, ARepaintWithNothingChangedLaysNothingOutAndMovesNoScrollBar) {
  Harness h;
  for (int i = 0; i < 30; ++i) h.Add(Words(3 + i % 40));
  h.Add(LongParagraph(200000), "assistant");
  h.Add("in between");
  h.Add(LogLines(200000), "assistant");
  h.Show(600, 500);
  // The two long messages meet in the middle of the view.
  h.view->scrollTo(h.model->index(31, 0), QAbstractItemView::PositionAtCenter);
  ASSERT_LT(h.Rect(30).top(), 0);
  ASSERT_GT(h.Rect(32).bottom(), h.ViewportHeight());

  // The spies are attached after the scroll, so they record just what the repaints cause.
  QSignalSpy ranges(h.view->verticalScrollBar(), &QScrollBar::rangeChanged);
  QSignalSpy values(h.view->verticalScrollBar(), &QScrollBar::valueChanged);
  const auto before = h.Layouts();
  // repaint() paints before it returns, unlike update(), so the counts can be read without running
  // the event loop.
  for (int i = 0; i < 3; ++i) h.view->viewport()->repaint();
  EXPECT_EQ(h.Layouts(), before);
  EXPECT_EQ(ranges.count(), 0);
  EXPECT_EQ(values.count(), 0);

  // Appending lays out on the model's signal: the scroll bar knows its range before any paint.
  h.view->scrollToBottom();
  const int maximum = h.view->verticalScrollBar()->maximum();
  h.Append(Words(200));
  // No events are processed between the append and this check. A range updated first while
  // painting would still be the old one here.
  EXPECT_GT(h.view->verticalScrollBar()->maximum(), maximum);
  const auto appended = h.Layouts();
  h.view->viewport()->repaint();
  EXPECT_EQ(h.Layouts(), appended);
}

TEST(MessageListViewTest, TheScrollBarShowsOnlyWhenTheRowsDoNotFit) {
  Harness h;
  h.Add("one");
  h.Add("two");
  h.Show(400, 300);
  QScrollBar* bar = h.view->verticalScrollBar();
  EXPECT_FALSE(bar->isVisible());
  EXPECT_EQ(h.view->viewport()->width(), h.view->contentsRect().width());

  // The loop stops at the first message that does not fit, the delicate case: the bar appears,
  // narrows the viewport and makes the text wrap anew. The limit of 30 ends the loop should the
  // bar never show.
  for (int i = 0; i < 30 && !bar->isVisible(); ++i) h.Append(Words(20));
  ASSERT_TRUE(bar->isVisible());
  // The wrapping done before the bar took its width is out of date by now, so the bottom must have
  // been found again for the narrower text.
  h.ExpectLastRowAtBottom();
  EXPECT_LT(h.view->viewport()->width(), h.view->contentsRect().width());

  // A session with little in it again: the bar goes.
  h.messages.resize(1);
  // The list is cut down first and the model told afterwards, so the reload finds one message.
  h.model->reload([] {});
  QApplication::processEvents();
  EXPECT_FALSE(bar->isVisible());
}

TEST(MessageListViewTest, TheKeyboardMovesThroughRowsAndTabLeavesTheList) {
  QWidget window;
  auto* layout = new QHBoxLayout(&window);
  std::vector<storage::Message> messages;
  for (int i = 0; i < 60; ++i) {
    messages.push_back({"id" + std::to_string(i), "s", i % 2 == 0 ? "user" : "assistant", Words(5 + i % 20), {}});
  }
  auto* view = new MessageListView;
  auto* model = new MessageListModel(messages, view);
  view->setModel(model);
  auto* next = new QPushButton(QStringLiteral("Next"));
  // The layout makes the window the parent of both widgets, and the model is a child of the view,
  // so the window deletes them.
  layout->addWidget(view);
  layout->addWidget(next);
  window.resize(500, 300);
  // Another widget holds the focus first, so that the list gains it below and does not merely keep
  // it.
  next->setFocus();
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  view->scrollToBottom();

  // Focus arriving from the keyboard makes the newest message, in view, current.
  view->setFocus(Qt::TabFocusReason);
  ASSERT_TRUE(view->hasFocus());
  EXPECT_EQ(view->currentIndex().row(), 59);
  EXPECT_TRUE(view->isAtBottom());

  struct Step {
    Qt::Key key;
    int row;
  };
  const auto firstInView = [&] { return view->indexAt(QPoint(5, 1)).row(); };
  // Starting from row 59 the keys lead to 58, 57, 58, 0, 1 and 59. The steps depend on each other,
  // so a wrong one makes the later ones fail too.
  for (const Step step : {Step{Qt::Key_Up, 58}, Step{Qt::Key_Up, 57}, Step{Qt::Key_Down, 58}, Step{Qt::Key_Home, 0},
                          Step{Qt::Key_Down, 1}, Step{Qt::Key_End, 59}}) {
    QTest::keyClick(view, step.key);
    EXPECT_EQ(view->currentIndex().row(), step.row) << step.key;
    // Intersecting is enough: a row may be cut by an edge of the view, but the current one must
    // not be out of sight.
    EXPECT_TRUE(view->viewport()->rect().intersects(view->visualRect(view->currentIndex()))) << step.key;
    EXPECT_TRUE(view->selectionModel()->isSelected(view->currentIndex())) << step.key;
  }
  QTest::keyClick(view, Qt::Key_Home);
  QTest::keyClick(view, Qt::Key_PageDown);
  // More than 1, as row 1 is where a plain Down from the top would lead.
  EXPECT_GT(view->currentIndex().row(), 1);
  EXPECT_GE(view->currentIndex().row(), firstInView());
  const int paged = view->currentIndex().row();
  QTest::keyClick(view, Qt::Key_PageUp);
  EXPECT_LT(view->currentIndex().row(), paged);

  QTest::keyClick(view, Qt::Key_Tab);
  EXPECT_TRUE(next->hasFocus());
  QTest::keyClick(next, Qt::Key_Backtab);
  EXPECT_TRUE(view->hasFocus());
}

TEST(MessageListViewTest, TheCurrentRowIsFramedWhileTheListHasFocus) {
  QWidget window;
  auto* layout = new QHBoxLayout(&window);
  std::vector<storage::Message> messages = {{"a", "s", "user", "first", {}}, {"b", "s", "assistant", "second", {}}};
  auto* view = new MessageListView;
  view->setModel(new MessageListModel(messages, view));
  auto* other = new QPushButton(QStringLiteral("Other"));
  layout->addWidget(view);
  layout->addWidget(other);
  window.resize(400, 200);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  view->setCurrentIndex(view->model()->index(1, 0));
  // This removes the selection but leaves the current index, which Qt keeps separately. A selected
  // row's own background could otherwise colour the sampled pixel with or without focus.
  view->selectionModel()->clearSelection();
  const QRect row = view->visualRect(view->currentIndex());
  // The frame's left edge, half way down the row.
  const QPoint edge(row.left(), row.center().y());

  other->setFocus();
  const QColor unfocused = view->viewport()->grab().toImage().pixelColor(edge);
  view->setFocus();
  const QColor focused = view->viewport()->grab().toImage().pixelColor(edge);
  EXPECT_NE(focused, unfocused);
  EXPECT_EQ(focused, view->palette().color(QPalette::Active, QPalette::Highlight));
}

// Where the line holding byte `offset` of the row's content is in the viewport: [top, bottom),
// or (-1, -1) while its paragraph is not measured. The UTF-16 position is Qt's decoding of the
// paragraph's prefix, as the view maps it.
std::pair<std::int64_t, std::int64_t> LineOfOffset(const Harness& h, int row, std::size_t offset) {
  const chat::ViewGeometry& g = h.view->geometry();
  const auto* spans = g.Paragraphs(row);
  std::pair<std::int64_t, std::int64_t> found{-1, -1};
  if (spans == nullptr) return found;
  const std::string& content = h.messages[static_cast<std::size_t>(row)].Content;
  (void)g.VisitLines(
      row, 0, g.RowHeight(row),
      [&](int, const chat::ParagraphSpan& span, const chat::ParagraphLines& lines, int, int, std::int64_t top) {
        // Both ends count: for a paragraph that starts at byte 100 and is 20 long, offsets 100 to
        // 120 match, 120 being the place just past its last byte.
        if (static_cast<std::int64_t>(offset) < span.start ||
            static_cast<std::int64_t>(offset) > span.start + span.length)
          return;
        // Line positions count UTF-16 units, not bytes: two CJK characters take six bytes but two
        // units, an emoji four bytes and two units. Decoding the prefix also counts invalid bytes
        // the way Qt replaces them.
        const auto position = static_cast<std::int32_t>(
            QString::fromUtf8(content.data() + span.start, static_cast<qsizetype>(offset) - span.start).size());
        const int line = lines.LineAt(position);
        const std::int64_t y = g.RowTop(row) - g.Top() + top + lines.lines[static_cast<std::size_t>(line)].top;
        found = {y, y + lines.LineHeight(line)};
      });
  return found;
}

TEST(MessageListViewTest, AJumpToAByteOfAHugeMessageLaysOutOnlyWhatComesIntoView) {
  Harness h;
  for (int i = 0; i < 40; ++i) h.Add(Words(10 + i % 20));
  const std::string log = LogLines(1 << 20);
  const std::string paragraph = LongParagraph(1 << 20);
  h.Add(log, "assistant");
  h.Add("and another question");
  h.Add(paragraph, "assistant");
  h.Show(640, 420);
  h.view->scrollToBottom();
  const auto screenful = static_cast<std::uint64_t>(h.ViewportHeight() / h.view->fontMetrics().lineSpacing() + 8);

  struct Jump {
    const char* name;
    int row;
    std::size_t offset;
  };
  // The list starts at the bottom. The jumps go far up into the log, up again within the same row,
  // down to the long paragraph and then to a short row near the start, so they cover both
  // directions and both kinds of huge row.
  for (const Jump jump : {Jump{"into the log", 40, log.find("09:00:12000 ")}, Jump{"back up the log", 40, 4321},
                          Jump{"into the long paragraph", 42, 600001}, Jump{"a short row", 7, 3}}) {
    SCOPED_TRACE(jump.name);
    ASSERT_NE(jump.offset, std::string::npos);
    const auto measures = h.Measures();
    const auto layouts = h.Layouts();
    h.view->scrollToTextOffset(jump.row, static_cast<qsizetype>(jump.offset));
    EXPECT_LE(h.Measures() - measures, screenful);
    EXPECT_LE(h.Layouts() - layouts, 2 * screenful);
    EXPECT_FALSE(h.view->isAtBottom());
    const auto [top, bottom] = LineOfOffset(h, jump.row, jump.offset);
    // This also fails when the jump left the target's paragraph unmeasured, since the top is then
    // -1.
    EXPECT_GE(top, 0);
    EXPECT_LE(bottom, h.ViewportHeight());
    // Centred, unless the row is too near the top to be.
    if (jump.row != 7) {
      // Off by at most one line height: a line at [200, 216) has its middle at 208, which in a
      // viewport 420 high is 2 from the centre and well within 16. Row 7 is exempt because the
      // list cannot scroll above its start.
      EXPECT_LE(std::abs((top + bottom) / 2 - h.ViewportHeight() / 2), bottom - top);
    }
  }
}

TEST(MessageListViewTest, ARowPaintsOnlyInsideItsRectangle) {
  Harness h;
  h.Add("above");
  h.Add(Words(200), "a-role-much-longer-than-the-row-" + Repeat("long-", 80));
  h.Add("below");
  h.Show(420, 600);
  const QRect row = h.Rect(1);
  // Given a rectangle that ends half way down its second line, the row draws nothing below it
  // (nor above), whatever it knows of its own height.
  const int cut = h.view->geometry().ContentTop(1) + h.view->fontMetrics().lineSpacing() * 3 / 2;
  ASSERT_LT(cut, row.height());
  // The row is painted 200 pixels down, and at least 200 pixels remain below it even at its full
  // height, so whatever spills over lands in the image and is counted.
  QImage image(h.view->viewport()->width(), row.height() + 400, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::white);
  {
    // The painter lives in a block of its own so that it has finished with the image before the
    // pixels are read.
    QPainter painter(&image);
    QStyleOptionViewItem option;
    option.initFrom(h.view.get());
    // Without the focus state, no focus frame is mixed into what is counted.
    option.state &= ~QStyle::State_HasFocus;
    option.font = h.view->font();
    option.rect = QRect(0, 200, row.width(), cut);
    h.view->messageDelegate()->paint(&painter, option, h.model->index(1, 0));
  }
  int outside = 0;
  int inside = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const bool white = image.pixel(x, y) == qRgb(255, 255, 255);
      const bool inRow = y >= 200 && y < 200 + cut;
      if (!white && !inRow) ++outside;
      if (!white && inRow) ++inside;
    }
  }
  // A row that drew nothing would pass the check for ink outside, so some must be found inside.
  EXPECT_GT(inside, 0);
  EXPECT_EQ(outside, 0);

  // The role line is elided within the text's width: nothing of it beyond, and its end (the
  // ellipsis) near that edge.
  const QImage shown = h.view->viewport()->grab().toImage();
  const qreal dpr = shown.devicePixelRatio();
  const int right = chat::MessageDelegate::textLeft() + h.view->geometry().metrics().textWidth;
  const int roleTop = row.top() + 5;
  const int roleBottom = row.top() + h.view->geometry().ContentTop(1) - 2;
  const QColor base = h.view->viewport()->palette().color(h.view->viewport()->backgroundRole());
  int inkBeyond = 0;
  int inkNearEnd = 0;
  for (int y = qFloor(roleTop * dpr); y < qFloor(roleBottom * dpr); ++y) {
    // The grab is in device pixels, the geometry in logical ones. At a ratio of 2 and a right edge
    // of 380, the scan starts at 710, and ink from 760 on counts as beyond the edge.
    for (int x = qFloor((right - 25) * dpr); x < shown.width(); ++x) {
      if (shown.pixelColor(x, y) == base) continue;
      if (x >= qCeil(right * dpr)) {
        ++inkBeyond;
      } else {
        ++inkNearEnd;
      }
    }
  }
  EXPECT_EQ(inkBeyond, 0);
  EXPECT_GT(inkNearEnd, 0);
}

TEST(MessageListViewTest, AMarkAddsOneLineUnderTheRoleAndNothingElseMoves) {
  Harness h;
  // One, two or three paragraphs in turn, so a rectangle given to the wrong row would show in its
  // height.
  for (int i = 0; i < 12; ++i) h.Add(Repeat(Words(20) + "\n", 1 + i % 3));
  h.Show(480, 400);
  // Row 2 at the top edge puts rows above, at and below the marked one to the test, and row 3 in
  // view so that its mark is painted.
  h.view->scrollTo(h.model->index(2, 0), QAbstractItemView::PositionAtTop);
  std::vector<QRect> before;
  for (int row = 0; row < 12; ++row) before.push_back(h.Rect(row));
  const int line = QFontMetrics([&] {
                     QFont bold = h.view->font();
                     bold.setBold(true);
                     return bold;
                   }())
                       .height();
  const auto measures = h.Measures();
  const auto layouts = h.Layouts();
  // Where the mark line goes: under the role line of row 3, the text's width across.
  const auto markInk = [&] {
    const QImage shown = h.view->viewport()->grab().toImage();
    const qreal dpr = shown.devicePixelRatio();
    const QColor base = h.view->viewport()->palette().color(h.view->viewport()->backgroundRole());
    const QRect row = h.Rect(3);
    int ink = 0;
    // The second line's band: with a line height of 16 and the row at 100, y runs from 121 up to
    // but not including 137.
    for (int y = qFloor((row.top() + 5 + line) * dpr); y < qFloor((row.top() + 5 + 2 * line) * dpr); ++y) {
      for (int x = 0; x < shown.width(); ++x) ink += shown.pixelColor(x, y) != base ? 1 : 0;
    }
    return ink;
  };

  // Far wider than the row. The mark must be cut to a single line, as a wrapped one would make the
  // row grow by more than `line`.
  h.model->setMark(3, QStringLiteral("not saved yet — ") + QString::fromStdString(Repeat("very long ", 30)));
  QApplication::processEvents();
  for (int row = 0; row < 12; ++row) {
    SCOPED_TRACE(row);
    // Rows above keep their place, the marked row grows at its lower edge and the rows below move
    // down by one line.
    const QRect want = row < 3    ? before[static_cast<std::size_t>(row)]
                       : row == 3 ? before[3].adjusted(0, 0, 0, line)
                                  : before[static_cast<std::size_t>(row)].translated(0, line);
    EXPECT_EQ(h.Rect(row), want);
  }
  EXPECT_EQ(h.Measures(), measures);  // the row's text was not laid out again
  EXPECT_EQ(h.Layouts(), layouts);
  EXPECT_GT(markInk(), 0);

  // An empty mark takes the line away again, and the rectangles must return to exactly what they
  // were.
  h.model->setMark(3, QString());
  QApplication::processEvents();
  for (int row = 0; row < 12; ++row) EXPECT_EQ(h.Rect(row), before[static_cast<std::size_t>(row)]) << row;
  EXPECT_EQ(h.Measures(), measures);
}

TEST(MessageListViewTest, HighlightsAreDrawnWhereTheirBytesAreEvenAfterInvalidUtf8) {
  Harness h;
  // C3 starts a two-byte sequence that "(" does not continue, and E2 82 is a three-byte sequence
  // cut short. Qt decodes such bytes to replacement characters, so byte offsets and text positions
  // part company before the needle. FF and FE below never occur in UTF-8.
  const std::string shortText = "\xC3\x28 bad \xE2\x82 bytes, then find the needle here";
  const std::string longText = "\xFF\xFE" + LongParagraph(30000) + " needle " + LongParagraph(30000);
  h.Add("question");
  h.Add(shortText, "assistant");
  h.Add(longText, "assistant");
  h.Show(520, 400);
  std::vector<chat::TextHighlight> current;
  // The callback holds `current` by reference, so changing that vector and calling
  // updateHighlights() is enough to show another highlight.
  h.view->setHighlights([&](int row) { return row == 1 ? current : std::vector<chat::TextHighlight>{}; });
  const QColor highlight = h.view->palette().color(QPalette::Highlight);
  // Pixels of the highlight's own colour in the line that holds byte `offset` of `row`.
  const auto highlighted = [&](int row, std::size_t offset) {
    QApplication::processEvents();
    const QImage shown = h.view->viewport()->grab().toImage();
    const qreal dpr = shown.devicePixelRatio();
    // If the paragraph is not measured, top and bottom are equal, the loops do not run and the
    // count is 0.
    const auto [top, bottom] = LineOfOffset(h, row, offset);
    int count = 0;
    for (int y = qFloor(static_cast<qreal>(top) * dpr); y < qFloor(static_cast<qreal>(bottom) * dpr); ++y) {
      for (int x = 0; x < shown.width(); ++x) count += shown.pixelColor(x, y) == highlight ? 1 : 0;
    }
    return count;
  };

  // In the short row: the needle's span, measured as Qt decodes the bytes before it.
  const std::size_t needle = shortText.find("needle");
  // Start and length are in bytes of the stored content, not in characters of the decoded text.
  current = {{static_cast<qsizetype>(needle), 6, chat::TextHighlight::Kind::kCurrentMatch}};
  h.view->updateHighlights();
  EXPECT_GT(highlighted(1, needle), 0);
  {
    // Right where the reference layout has the needle.
    const QString text = QString::fromUtf8(shortText.data(), static_cast<qsizetype>(shortText.size()));
    QTextLayout reference(text, h.view->font());
    reference.beginLayout();
    QTextLine line = reference.createLine();
    line.setLineWidth(h.view->geometry().metrics().textWidth);
    reference.endLayout();
    const qsizetype at = text.indexOf(QStringLiteral("needle"));
    // The middle of the word: if it runs from 200 to 240 in the reference line, x is 220 plus the
    // text's left edge. The y below is one pixel into the line, where the background is likely to
    // be clear of the glyphs.
    const int x = chat::MessageDelegate::textLeft() + qRound((line.cursorToX(at) + line.cursorToX(at + 6)) / 2);
    const int y = h.Rect(1).top() + h.view->geometry().ContentTop(1) + 1;
    const QImage shown = h.view->viewport()->grab().toImage();
    EXPECT_EQ(shown.pixelColor(qFloor(x * shown.devicePixelRatio()), qFloor(y * shown.devicePixelRatio())), highlight);
  }

  // In a long paragraph, drawn line by line: the line a jump brings into view.
  const std::size_t far = longText.find("needle");
  // The needle lies more than 30,000 bytes into the paragraph, and a grab holds just what is in
  // the viewport, so the line has to be brought into view first.
  h.view->scrollToTextOffset(2, static_cast<qsizetype>(far));
  h.view->setHighlights([&](int row) {
    return row == 2 ? std::vector<chat::TextHighlight>{{static_cast<qsizetype>(far), 6,
                                                        chat::TextHighlight::Kind::kCurrentMatch}}
                    : std::vector<chat::TextHighlight>{};
  });
  EXPECT_GT(highlighted(2, far), 0);

  h.view->setHighlights([](int) { return std::vector<chat::TextHighlight>{}; });
  // With the highlights gone the same line has no pixel of that colour, so what was counted before
  // came from the highlight and not from a selection or the text.
  EXPECT_EQ(highlighted(2, far), 0);
}

// The defect people met first: a reply whose last paragraph is short after a long list
// showed that line below the bottom edge, out of the wheel's reach, and the newest row's
// last line drawn over the next row's role line.
class MessageViewBottomTest : public ::testing::TestWithParam<int> {};

TEST_P(MessageViewBottomTest, TheLastLineIsWholeInViewAfterEndAfterAReplyArrivesAndAfterASend) {
  Harness h;
  for (int i = 0; i < 30; ++i) h.Add(i % 2 == 0 ? "Question " + std::to_string(i) : ListThenShortLine(8 + i % 13));
  h.Add(ListThenShortLine(30), "assistant");
  h.Show(GetParam(), 380);
  h.view->setFocus();

  // End.
  QTest::keyClick(h.view.get(), Qt::Key_End);
  h.ExpectLastLineWhole();
  h.ExpectLastRowAtBottom();
  // The wheel cannot go further, and back down after going up shows the same.
  const QPoint at = h.view->viewport()->rect().center();
  // The angle is the negated value, so this is one notch up and two down. The first notch down
  // returns to the bottom and the second must change nothing.
  for (const int delta : {-120, 120, 120}) {
    QWheelEvent wheel(at, h.view->viewport()->mapToGlobal(at), QPoint(), QPoint(0, -delta), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(h.view->viewport(), &wheel);
  }
  h.ExpectLastLineWhole();

  // A send (the question appended, then the list scrolled to the bottom) and its reply.
  h.Append("Thanks! And the other way round?", "user");
  h.view->scrollToBottom();
  h.ExpectLastLineWhole();
  // Unlike the question, the reply gets no scrollToBottom(): a view standing at the bottom has to
  // follow it by itself.
  h.Append(ListThenShortLine(45));
  h.ExpectLastLineWhole();
  h.ExpectLastRowAtBottom();

  // Rows stack without gaps or overlaps: each starts where the one above ends.
  for (int row = 1; row <= h.LastRow(); ++row) EXPECT_EQ(h.Rect(row).top(), h.Rect(row - 1).bottom() + 1) << row;
}

// Narrow, medium and wide, so the closing short line follows lists wrapped in different ways. The
// names become "200px", "480px" and "903px" in the test output.
INSTANTIATE_TEST_SUITE_P(Widths, MessageViewBottomTest, ::testing::Values(200, 480, 903),
                         [](const ::testing::TestParamInfo<int>& param) { return std::to_string(param.param) + "px"; });

}  // namespace
}  // namespace corvanta::testing
