#pragma once

// A message list over its own message sequence, shown offscreen, and the texts the view tests
// share.
#include <gtest/gtest.h>

#include <QScrollBar>
#include <QTest>
#include <memory>
#include <string>
#include <vector>

#include "chat/message_list_model.h"
#include "chat/message_list_view.h"
#include "storage/sqlite_store.h"

namespace corvanta::testing {

inline std::string Words(int count) {
  std::string s;
  for (int i = 0; i < count; ++i) s += "word" + std::to_string(i % 10) + " ";
  return s;
}

inline std::string Repeat(const std::string& unit, int times) {
  std::string s;
  for (int i = 0; i < times; ++i) s += unit;
  return s;
}

// The same sentence over and over, `bytes` long, with no line break.
inline std::string LongParagraph(std::size_t bytes) {
  std::string s;
  while (s.size() < bytes) s += "the quick brown fox jumps over the lazy dog ";
  s.resize(bytes);
  return s;
}

// Numbered log lines, `bytes` long in all.
inline std::string LogLines(std::size_t bytes) {
  std::string s;
  for (int n = 0; s.size() < bytes; ++n)
    s += "09:00:" + std::to_string(n) + " INFO worker handled request " + Words(n % 9) + "\n";
  s.resize(bytes);
  return s;
}

// A reply as people get them: a long numbered list, then a short last paragraph.
inline std::string ListThenShortLine(int items) {
  std::string s = "Here is what to do:\n\n";
  for (int i = 1; i <= items; ++i) s += std::to_string(i) + ". " + Words(6 + (i * 7) % 25) + "\n";
  return s + "\nHope this helps!";
}

// A view over its own message sequence, shown at a given size.
struct Harness {
  std::vector<storage::Message> messages;
  std::unique_ptr<chat::MessageListView> view = std::make_unique<chat::MessageListView>();
  chat::MessageListModel* model = new chat::MessageListModel(messages, view.get());

  Harness() { view->setModel(model); }

  void Add(std::string content, std::string role = "user") {
    messages.push_back({"id" + std::to_string(messages.size()), "s", std::move(role), std::move(content), {}});
  }
  // Adds a row to the shown list, the way the conversation appends one.
  void Append(std::string content, std::string role = "assistant") {
    Add(std::move(content), std::move(role));
    model->appended();
  }
  // Shows the view at w x h with every row added so far.
  void Show(int w, int h) {
    model->reload([] {});
    view->resize(w, h);
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
  }
  [[nodiscard]] QRect Rect(int row) const { return view->visualRect(model->index(row, 0)); }
  [[nodiscard]] std::uint64_t Layouts() const { return view->layoutCount(); }
  [[nodiscard]] std::uint64_t Measures() const { return view->geometry().measureCount(); }
  [[nodiscard]] int ViewportHeight() const { return view->viewport()->height(); }
  [[nodiscard]] int LastRow() const { return static_cast<int>(messages.size()) - 1; }
  // Scrolls from the top to the bottom in steps of a screenful, which measures every paragraph.
  void ScrollThroughEverything() {
    view->scrollToTop();
    QScrollBar* bar = view->verticalScrollBar();
    for (int guard = 0; guard < 100000 && !view->isAtBottom(); ++guard) bar->setValue(bar->value() + ViewportHeight());
  }
  // The last row's bottom is on the view's bottom edge, and the row is wholly in view
  // unless it is taller than the view.
  void ExpectLastRowAtBottom() const {
    const QRect last = Rect(LastRow());
    EXPECT_EQ(last.bottom(), ViewportHeight() - 1);
    if (last.height() <= ViewportHeight()) {
      EXPECT_GE(last.top(), 0);
    }
  }
  // The last line of the last message, in viewport coordinates: [top, bottom).
  [[nodiscard]] std::pair<std::int64_t, std::int64_t> LastLine() const {
    const chat::ViewGeometry& g = view->geometry();
    const int row = LastRow();
    const auto* spans = g.Paragraphs(row);
    std::pair<std::int64_t, std::int64_t> line{-1, -1};
    if (spans == nullptr) return line;
    const auto lastParagraph = static_cast<int>(spans->size()) - 1;
    (void)g.VisitLines(
        row, 0, g.RowHeight(row),
        [&](int p, const chat::ParagraphSpan&, const chat::ParagraphLines& lines, int, int last, std::int64_t top) {
          if (p != lastParagraph || last != lines.Count() - 1) return;
          const std::int64_t y = g.RowTop(row) - g.Top() + top + lines.lines.back().top;
          line = {y, y + lines.LineHeight(last)};
        });
    return line;
  }
  // The last line of the last message is measured and wholly in view.
  void ExpectLastLineWhole() const {
    const auto [top, bottom] = LastLine();
    EXPECT_GE(top, 0) << "the last line is not measured, or above the view";
    EXPECT_LE(bottom, ViewportHeight());
    EXPECT_GT(bottom, top);
  }
};

}  // namespace corvanta::testing
