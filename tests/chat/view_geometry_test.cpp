// The message list's arithmetic without Qt: paragraphs cut where Qt's plain-text document cuts
// them, estimates becoming real, the anchor that keeps what is on screen still, sticking to the
// bottom, and jumping to a byte of a message. A fake text side breaks every paragraph into
// lines of a fixed number of characters, taller than the estimates, so every measurement
// moves something.
#include "chat/view_geometry.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "chat/text_paragraphs.h"

namespace corvanta::testing {
namespace {

using chat::LineBox;
using chat::ParagraphLines;
using chat::ParagraphSpan;
using chat::RowMetrics;
using chat::RowPlacement;
using chat::TextStats;
using chat::ViewGeometry;

constexpr int kLineHeight = 13;

// Lines of textWidth / 10 characters (ASCII text, so characters are bytes), kLineHeight tall.
class FakeText : public chat::ParagraphMeasurer {
 public:
  std::vector<std::string> rows;
  std::map<std::pair<int, std::int64_t>, int> measured;  // (row, paragraph start) -> times

  std::string_view Content(int row) override { return rows[static_cast<std::size_t>(row)]; }
  ParagraphLines Measure(int row, ParagraphSpan span, int textWidth) override {
    ++measured[{row, span.start}];
    const auto perLine = std::max<std::int64_t>(1, textWidth / 10);
    ParagraphLines out;
    out.length = static_cast<std::int32_t>(span.length);
    const std::int64_t count = std::max<std::int64_t>(1, (span.length + perLine - 1) / perLine);
    for (std::int64_t i = 0; i < count; ++i) {
      out.lines.push_back({static_cast<std::int32_t>(i * perLine), static_cast<std::int32_t>(i * kLineHeight)});
    }
    out.height = static_cast<std::int32_t>(count * kLineHeight);
    return out;
  }
  std::int32_t PositionOf(int, ParagraphSpan, std::int64_t offset) override {
    return static_cast<std::int32_t>(offset);
  }
  [[nodiscard]] int MeasuredCount() const {
    int n = 0;
    for (const auto& [key, times] : measured) n += times;
    return n;
  }
};

RowMetrics Metrics(int textWidth) {
  RowMetrics m;
  m.top = 20;
  m.markLine = 15;
  m.bottom = 5;
  m.lineSpacing = 10;  // below the real line height: every estimate is short
  m.bytesPerLine = textWidth / 5;
  m.textWidth = textWidth;
  return m;
}

std::string Paragraphs(int count, int length, char fill) {
  std::string s;
  for (int i = 0; i < count; ++i) {
    if (i > 0) s += '\n';
    s += std::string(static_cast<std::size_t>(length), fill);
  }
  return s;
}

struct Fixture {
  FakeText text;
  ViewGeometry geometry{text};

  void Load(std::vector<std::string> rows, int textWidth, int viewportHeight) {
    text.rows = std::move(rows);
    std::vector<TextStats> stats;
    for (const auto& r : text.rows) stats.push_back(chat::CountTextStats(r));
    geometry.SetMetrics(Metrics(textWidth));
    geometry.SetViewport(viewportHeight, 30);
    geometry.Reset(std::move(stats));
    Pass();
  }
  void Append(std::string row) {
    text.rows.push_back(row);
    geometry.Append(chat::CountTextStats(row));
    Pass();
  }
  void Pass() {
    geometry.BeginPass();
    geometry.Layout();
  }
  // What is at the top edge: the row, and how far into it the edge is, in pixels.
  [[nodiscard]] std::pair<int, std::int64_t> AtTop() const {
    const int row = geometry.RowAt(geometry.Top());
    return {row, geometry.Top() - geometry.RowTop(row)};
  }
  // Every paragraph that meets the view is measured: what is seen is never an estimate.
  [[nodiscard]] bool AllInViewMeasured() const {
    const std::int64_t top = geometry.Top();
    const std::int64_t bottom = top + geometry.viewportHeight();
    bool all = true;
    for (int row = geometry.RowAt(top); row >= 0 && row < geometry.Count() && geometry.RowTop(row) < bottom; ++row) {
      const std::int64_t rowTop = geometry.RowTop(row);
      all = geometry.VisitLines(row, top - rowTop, bottom - rowTop,
                                [](int, const ParagraphSpan&, const ParagraphLines&, int, int, std::int64_t) {}) &&
            all;
    }
    return all;
  }
  // The row's real height from the fake's rules.
  [[nodiscard]] std::int64_t RealHeight(int row) const {
    std::int64_t h = geometry.ContentTop(row) + Metrics(geometry.metrics().textWidth).bottom;
    const auto perLine = std::max(1, geometry.metrics().textWidth / 10);
    for (const ParagraphSpan& p : chat::SplitParagraphs(text.rows[static_cast<std::size_t>(row)])) {
      h += std::max<std::int64_t>(1, (p.length + perLine - 1) / perLine) * kLineHeight;
    }
    return h;
  }
};

TEST(TextParagraphsTest, ParagraphsEndWhereQtsPlainTextDocumentEndsABlock) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<ParagraphSpan> paragraphs;
  };
  const std::vector<Case> cases = {
      {"empty", "", {{0, 0}}},
      {"one", "abc", {{0, 3}}},
      {"LF", "ab\ncd", {{0, 2}, {3, 2}}},
      {"CR", "ab\rcd", {{0, 2}, {3, 2}}},
      {"CR LF is one break", "ab\r\ncd", {{0, 2}, {4, 2}}},
      {"LF CR is two", "ab\n\rcd", {{0, 2}, {3, 0}, {4, 2}}},
      {"U+2029",
       "ab\xE2\x80\xA9"
       "cd",
       {{0, 2}, {5, 2}}},
      {"U+2028 stays inside",
       "ab\xE2\x80\xA8"
       "cd",
       {{0, 7}}},
      {"a break at the end opens an empty paragraph", "ab\n", {{0, 2}, {3, 0}}},
      {"blank paragraphs", "\n\n", {{0, 0}, {1, 0}, {2, 0}}},
      {"invalid UTF-8 before a break", "a\xE2\n\xF0\xE2\x80\xA9z", {{0, 2}, {3, 1}, {7, 1}}},
      {"a lone E2 80 is no break", "a\xE2\x80z", {{0, 4}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(chat::SplitParagraphs(c.text), c.paragraphs);
  }
}

TEST(ViewGeometryTest, EstimatesBecomeRealAndRowsStackExactly) {
  Fixture f;
  f.Load({"short", Paragraphs(30, 170, 'a'), "", Paragraphs(3, 5, 'b') + "\n"}, 400, 10000);
  // A view taller than everything measures everything.
  for (int row = 0; row < f.geometry.Count(); ++row) {
    SCOPED_TRACE(row);
    EXPECT_TRUE(f.geometry.IsMeasured(row));
    EXPECT_EQ(f.geometry.RowHeight(row), f.RealHeight(row));
    EXPECT_EQ(f.geometry.RowTop(row + 1), f.geometry.RowTop(row) + f.geometry.RowHeight(row));
  }
  EXPECT_TRUE(f.geometry.IsStuckToBottom());
  EXPECT_EQ(f.geometry.Top(), 0);
}

TEST(ViewGeometryTest, WhatIsAtTheTopEdgeStaysWhenHeightsAboveBecomeReal) {
  Fixture f;
  std::vector<std::string> rows;
  for (int i = 0; i < 400; ++i) rows.push_back(Paragraphs(1 + i % 7, 20 + (i * 37) % 300, 'x'));
  f.Load(rows, 400, 300);
  // A jump lands on estimates; what is then at the top is measured there.
  f.geometry.PlaceTop(f.geometry.Total() / 2);
  f.Pass();
  const chat::TextPoint atTop = f.geometry.TextAtTop();
  ASSERT_GE(atTop.position, 0);
  const int measuredBefore = f.text.MeasuredCount();
  // Steps up make real what they pass (everything measured is taller than its estimate, so the
  // rows above grow), and steps back down return to the same place.
  for (int i = 0; i < 20; ++i) {
    f.geometry.ScrollBy(-40);
    f.Pass();
  }
  EXPECT_GT(f.text.MeasuredCount(), measuredBefore);
  for (int i = 0; i < 20; ++i) {
    f.geometry.ScrollBy(40);
    f.Pass();
  }
  EXPECT_EQ(f.geometry.TextAtTop(), atTop);
  EXPECT_TRUE(f.AllInViewMeasured());
}

TEST(ViewGeometryTest, AWidthChangeKeepsTheSameCharacterAtTheTop) {
  Fixture f;
  f.Load({"before", Paragraphs(40, 900, 'p'), "after"}, 400, 300);
  // The top edge on line 5 of paragraph 12 of the long row, 3 pixels into it.
  (void)f.geometry.ScrollToTextOffset(1, 12 * 901 + 5 * 40 + 7);
  f.Pass();
  const chat::TextPoint before = f.geometry.TextAtTop();
  ASSERT_EQ(before.row, 1);
  ASSERT_GE(before.position, 0);
  for (int width : {250, 610, 400, 133}) {
    SCOPED_TRACE(width);
    f.geometry.SetMetrics(Metrics(width));
    f.Pass();
    const chat::TextPoint after = f.geometry.TextAtTop();
    // The same paragraph, and the line at the top is the one holding the character that was.
    EXPECT_EQ(after.row, before.row);
    EXPECT_EQ(after.paragraph, before.paragraph);
    EXPECT_LE(after.position, before.position);
    EXPECT_GT(after.position + width / 10, before.position);
  }
}

TEST(ViewGeometryTest, StuckToTheBottomTheLastLineIsWholeThroughAppendsWidthsAndMarks) {
  Fixture f;
  std::vector<std::string> rows;
  for (int i = 0; i < 50; ++i) rows.push_back(Paragraphs(2, 100 + i * 13, 'r'));
  f.Load(rows, 400, 300);
  f.geometry.StickToBottom();
  f.Pass();
  const auto bottomIsExact = [&] {
    const int last = f.geometry.Count() - 1;
    EXPECT_TRUE(f.geometry.IsStuckToBottom());
    EXPECT_TRUE(f.AllInViewMeasured());
    EXPECT_EQ(f.geometry.RowTop(last) + f.geometry.RowHeight(last) - f.geometry.Top(), 300);
  };
  bottomIsExact();
  // A reply whose last paragraph is short after a long list: the estimate of each paragraph is
  // a line at least, and the real last line ends at the bottom edge.
  f.Append(Paragraphs(60, 90, 'l') + "\nHope this helps!");
  bottomIsExact();
  f.Append("a question");
  bottomIsExact();
  for (int width : {230, 700, 401}) {
    f.geometry.SetMetrics(Metrics(width));
    f.Pass();
    bottomIsExact();
  }
  f.geometry.SetMark(f.geometry.Count() - 1, true);
  f.Pass();
  bottomIsExact();
  // A step up leaves the bottom; a step down to the end sticks again.
  f.geometry.ScrollBy(-50);
  f.Pass();
  EXPECT_FALSE(f.geometry.IsStuckToBottom());
  f.geometry.ScrollBy(50);
  f.Pass();
  bottomIsExact();
}

TEST(ViewGeometryTest, AMarkChangesTheFixedPartOnlyAndNothingElseMoves) {
  Fixture f;
  std::vector<std::string> rows;
  for (int i = 0; i < 30; ++i) rows.push_back(Paragraphs(3, 150, 'm'));
  f.Load(rows, 400, 300);
  f.geometry.ShowRow(10, RowPlacement::kTop);
  f.Pass();
  const std::int64_t top = f.geometry.Top();
  const int height = f.geometry.RowHeight(12);
  const std::int64_t below = f.geometry.RowTop(13);
  const int measured = f.text.MeasuredCount();
  f.geometry.SetMark(12, true);
  f.Pass();
  EXPECT_EQ(f.geometry.RowHeight(12), height + Metrics(400).markLine);
  EXPECT_EQ(f.geometry.RowTop(13), below + Metrics(400).markLine);
  EXPECT_EQ(f.geometry.Top(), top);
  EXPECT_EQ(f.text.MeasuredCount(), measured);  // the row's text was not laid out again
  f.geometry.SetMark(12, false);
  f.Pass();
  EXPECT_EQ(f.geometry.RowHeight(12), height);
  EXPECT_EQ(f.geometry.RowTop(13), below);
  EXPECT_EQ(f.text.MeasuredCount(), measured);
}

TEST(ViewGeometryTest, JumpingToAByteMeasuresOnlyWhatComesIntoView) {
  Fixture f;
  // 20,000 paragraphs of two lines each in one message, between short ones.
  std::string huge = Paragraphs(20000, 70, 'h');
  f.Load({"question", huge, "thanks"}, 400, 300);
  const int before = f.text.MeasuredCount();
  const std::int64_t offset = 12345 * 71 + 50;  // paragraph 12345, its second line
  const std::int64_t lineTop = f.geometry.ScrollToTextOffset(1, offset);
  f.Pass();
  // A screenful and the margins: some 300 + 2 * 30 pixels of 26-pixel paragraphs.
  EXPECT_LE(f.text.MeasuredCount() - before, 20);
  EXPECT_FALSE(f.geometry.IsStuckToBottom());
  // The line is in the middle of the view.
  const std::int64_t inView = lineTop - f.geometry.Top();
  EXPECT_GE(inView, 300 / 2 - kLineHeight);
  EXPECT_LE(inView, 300 / 2);
  EXPECT_EQ(f.text.measured.count({1, 12345 * 71}), 1u);

  // An offset near the end of the last message: the view ends at the bottom instead.
  f.geometry.ScrollToTextOffset(2, 3);
  f.Pass();
  EXPECT_TRUE(f.geometry.IsStuckToBottom());
  // And near the start of the first: at the top.
  f.geometry.ScrollToTextOffset(0, 0);
  f.Pass();
  EXPECT_EQ(f.geometry.Top(), 0);
}

TEST(ViewGeometryTest, OpenedRowsAreBoundedAndRowsNotOpenedCostNoParagraphs) {
  Fixture f;
  std::vector<std::string> rows;
  for (int i = 0; i < 3000; ++i) rows.push_back(Paragraphs(300, 10, 'o'));
  f.Load(rows, 400, 300);
  EXPECT_LT(f.geometry.openedRows(), 10u);
  // Reading through everything keeps only what the budget allows.
  for (int guard = 0; guard < 100000 && !f.geometry.IsStuckToBottom(); ++guard) {
    f.geometry.ScrollBy(290);
    f.Pass();
  }
  EXPECT_TRUE(f.geometry.IsStuckToBottom());
  EXPECT_LE(f.geometry.openedRows(), 300u);  // the budget's rows and the ones in view
  EXPECT_GT(f.geometry.openedRows(), 0u);
}

}  // namespace
}  // namespace corvanta::testing
