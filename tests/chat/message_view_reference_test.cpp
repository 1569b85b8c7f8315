// What the message list shows against Qt's own layout of the same text: for a table of texts
// (scripts, emoji sequences, separators, mixed directions, invalid UTF-8, paragraphs far longer
// than a screen) at several widths, the view's paragraphs, line breaks, line heights, row height
// and direction equal those of Qt's plain-text document and of a bare whole-paragraph
// QTextLayout with the same font, width and options, and the pixels it paints equal that
// layout's own drawing. CTest runs these a second time with QT_SCALE_FACTOR=2.
#include <gtest/gtest.h>

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QtMath>
#include <memory>
#include <string>
#include <vector>

#include "chat/message_delegate.h"
#include "message_view_harness.h"

namespace corvanta::testing {
namespace {

using chat::MessageDelegate;

struct ReferenceParagraph {
  QString text;
  bool rightToLeft = false;
  std::unique_ptr<QTextLayout> layout;  // the whole paragraph, laid out at the width
  std::vector<chat::LineBox> lines;
  int height = 0;
  std::vector<int> documentLineStarts;  // as QTextDocument's own layout breaks the block
};

// The message as Qt shows it: decoded as Qt decodes it, cut into blocks by QTextDocument, each
// block's direction as QTextDocument decides it, and each block laid out by a bare QTextLayout
// (lines stacked at whole pixels, as the view stacks them).
std::vector<ReferenceParagraph> Reference(const std::string& utf8, const QFont& font, int textWidth) {
  QTextDocument document;
  document.setDefaultFont(font);
  document.setDocumentMargin(0);
  QTextOption documentOption = document.defaultTextOption();
  documentOption.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  document.setDefaultTextOption(documentOption);
  document.setPlainText(QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())));
  document.setTextWidth(textWidth);
  (void)document.documentLayout()->documentSize();

  std::vector<ReferenceParagraph> out;
  for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
    ReferenceParagraph p;
    p.text = block.text();
    p.rightToLeft = block.textDirection() == Qt::RightToLeft;
    for (int i = 0; block.layout() != nullptr && i < block.layout()->lineCount(); ++i) {
      p.documentLineStarts.push_back(block.layout()->lineAt(i).textStart());
    }
    p.layout = std::make_unique<QTextLayout>(p.text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    // Left to find its direction, as QTextLayout does by default; aligned as QTextDocument
    // aligns a block of that direction.
    option.setTextDirection(Qt::LayoutDirectionAuto);
    option.setAlignment(QStyle::visualAlignment(p.rightToLeft ? Qt::RightToLeft : Qt::LeftToRight, Qt::AlignLeft));
    p.layout->setTextOption(option);
    p.layout->beginLayout();
    int y = 0;
    for (QTextLine line = p.layout->createLine(); line.isValid(); line = p.layout->createLine()) {
      line.setLineWidth(textWidth);
      line.setPosition(QPointF(0, y));
      p.lines.push_back({static_cast<std::int32_t>(line.textStart()), y});
      y += qCeil(line.height());
    }
    p.layout->endLayout();
    p.height = y;
    out.push_back(std::move(p));
  }
  return out;
}

struct Case {
  const char* name;
  std::string text;
};

std::vector<Case> Texts() {
  std::string mixedLong;
  while (mixedLong.size() < 24000) mixedLong += "word مرحبا 12 and שלום, (nested [brackets]) ";
  // Numbers whose class depends on the strong text before them (W2) and blanks between numbers
  // (N1), wherever a line happens to start.
  std::string numbersAfterArabic;
  while (numbersAfterArabic.size() < 24000) numbersAfterArabic += "see مرحبا 123 456 789, ";
  std::string arabicLong;
  while (arabicLong.size() < 30000) arabicLong += "مرحبا بالعالم هذا نص عربي طويل 2024 ";
  return {
      {"flags without blanks", Repeat("🇩🇪🇫🇷🇯🇵🇧🇷", 120)},
      {"emoji with skin tones and ZWJ sequences",
       Repeat("👍🏽 👩‍👩‍👧‍👦 🧑🏿‍💻 🏳️‍🌈 ", 60)},
      {"emoji run then a word", Repeat("😀", 400) + " end"},
      {"Devanagari conjuncts", Repeat("क्षत्रिय विद्या श्रीमान् ", 40) + Repeat("क्षत्रियविद्याश्री", 30)},
      {"Thai without blanks", Repeat("ภาษาไทยไม่มีการเว้นวรรคระหว่างคำ", 40)},
      {"Arabic paragraph", Repeat("مرحبا بالعالم هذا نص عربي طويل ", 30)},
      {"Hebrew paragraph", Repeat("שלום עולם זה טקסט בעברית ", 30)},
      {"mixed directions in one paragraph", Repeat("The word مرحبا means hello, and שלום too; 123 numbers. ", 20)},
      {"right-to-left after left-to-right", "An English line first.\n" + Repeat("سطر عربي بعده ", 20) +
                                                "\n123 neutral\n" + Repeat("and English again ", 15)},
      {"CR LF, CR, LF, U+2028, U+2029", "crlf\r\ncr\rlf\nline\xE2\x80\xA8sep\xE2\x80\xA9para\n\n\nend\r\n"},
      {"a line separator at the end", "line\xE2\x80\xA8"},
      {"tabs", Repeat("col1\tcol2\t\tcol3\n\tindented\tand more words after the tab\n", 12)},
      {"invalid UTF-8", Repeat("ok \xC3\x28 bad \xE2\x82 more \xF0\x9F\x98 end\n\xFF\xFE tail ", 20)},
      {"a long word wider than the row", "https://example.com/" + Repeat("abcdefghij", 200) + " after"},
      {"CJK without blanks", Repeat("汉字很长的句子没有空格，", 250)},
      {"prose over 10 KB in one paragraph", Repeat(Words(9) + "and some more prose, ", 240)},
      {"a 100 KB paragraph", LongParagraph(100000)},
      {"a long mixed-direction paragraph", mixedLong},
      {"a long Arabic paragraph", arabicLong},
      {"a long paragraph of numbers after Arabic words", numbersAfterArabic},
      {"neutrals for many lines between right-to-left words in a left-to-right paragraph",
       "Start مرحبا " + Repeat("... -- ", 1600) + "שלום end"},
      {"a long Arabic word, broken inside", Repeat("مرحبابالعالمهذانصعربيطويل", 400)},
      {"a long Latin word, broken inside", Repeat("Wavy-AVAToffice", 700)},
      {"a short reply after a long list", ListThenShortLine(40)},
  };
}

// The view's lines of every paragraph of `row`, made real first.
struct ViewParagraph {
  std::string text;
  chat::ParagraphLines lines;
};
std::vector<ViewParagraph> ViewParagraphs(Harness& h, int row) {
  const chat::ViewGeometry& g = h.view->geometry();
  std::vector<ViewParagraph> out;
  h.view->scrollToTextOffset(row, 0);
  const auto* spans = g.Paragraphs(row);
  if (spans == nullptr) return out;
  const std::vector<chat::ParagraphSpan> copy = *spans;
  const std::string& content = h.messages[static_cast<std::size_t>(row)].Content;
  for (std::size_t p = 0; p < copy.size(); ++p) {
    if (!g.IsParagraphMeasured(row, static_cast<int>(p))) h.view->scrollToTextOffset(row, copy[p].start);
  }
  for (std::size_t p = 0; p < copy.size(); ++p) {
    ViewParagraph vp;
    vp.text = content.substr(static_cast<std::size_t>(copy[p].start), static_cast<std::size_t>(copy[p].length));
    out.push_back(std::move(vp));
  }
  (void)g.VisitLines(row, 0, g.RowHeight(row),
                     [&](int p, const chat::ParagraphSpan&, const chat::ParagraphLines& lines, int, int, std::int64_t) {
                       out[static_cast<std::size_t>(p)].lines = lines;
                     });
  return out;
}

// The viewport as the view paints it against the reference layouts drawn where the view puts
// the row's content; counts the device pixels that differ within the row's content area.
int DifferingPixels(Harness& h, int row, const std::vector<ReferenceParagraph>& reference) {
  QApplication::processEvents();
  const QImage shown = h.view->viewport()->grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
  QImage drawn(shown.size(), QImage::Format_ARGB32_Premultiplied);
  drawn.setDevicePixelRatio(shown.devicePixelRatio());
  drawn.fill(h.view->viewport()->palette().color(h.view->viewport()->backgroundRole()));
  const QRect rowRect = h.Rect(row);
  const int contentTop = rowRect.top() + h.view->geometry().ContentTop(row);
  {
    QPainter painter(&drawn);
    painter.setClipRect(rowRect);
    painter.setPen(h.view->palette().color(QPalette::Active, QPalette::Text));
    painter.setFont(h.view->font());
    int y = contentTop;
    for (const ReferenceParagraph& p : reference) {
      p.layout->draw(&painter, QPointF(MessageDelegate::textLeft(), y));
      y += p.height;
    }
  }
  const qreal dpr = shown.devicePixelRatio();
  const QRect area =
      QRect(0, contentTop, rowRect.width(), rowRect.bottom() + 1 - contentTop).intersected(h.view->viewport()->rect());
  const QRect device(qFloor(area.left() * dpr), qFloor(area.top() * dpr), qFloor(area.width() * dpr),
                     qFloor(area.height() * dpr));
  int differing = 0;
  for (int y = device.top(); y <= device.bottom(); ++y) {
    for (int x = device.left(); x <= device.right(); ++x) {
      if (shown.pixel(x, y) != drawn.pixel(x, y)) ++differing;
    }
  }
  return differing;
}

class MessageViewReferenceTest : public ::testing::TestWithParam<int> {};

TEST_P(MessageViewReferenceTest, EveryParagraphIsShownAsQtsWholeParagraphLayoutShowsIt) {
  const int width = GetParam();
  for (const Case& c : Texts()) {
    SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(width));
    Harness h;
    h.Add("a question first");
    h.Add(c.text, "assistant");
    h.Add("and a reply after");
    h.Show(width, 360);
    const int row = 1;
    const QFont font = h.view->font();
    const int textWidth = h.view->geometry().metrics().textWidth;
    ASSERT_EQ(textWidth, MessageDelegate::textWidth(h.view->viewport()->width()));
    const std::vector<ReferenceParagraph> reference = Reference(c.text, font, textWidth);
    const std::vector<ViewParagraph> shown = ViewParagraphs(h, row);

    ASSERT_EQ(shown.size(), reference.size());
    int contentHeight = 0;
    for (std::size_t p = 0; p < reference.size(); ++p) {
      SCOPED_TRACE("paragraph " + std::to_string(p));
      const ReferenceParagraph& ref = reference[p];
      const chat::ParagraphLines& lines = shown[p].lines;
      EXPECT_EQ(QString::fromUtf8(shown[p].text.data(), static_cast<qsizetype>(shown[p].text.size())), ref.text);
      EXPECT_EQ(lines.rightToLeft, ref.rightToLeft);
      EXPECT_EQ(lines.length, ref.text.size());
      EXPECT_EQ(lines.lines, ref.lines);  // the same starts, so the same lengths, at the same tops
      EXPECT_EQ(lines.height, ref.height);
      std::vector<int> starts;
      for (const chat::LineBox& box : lines.lines) starts.push_back(box.start);
      EXPECT_EQ(starts, ref.documentLineStarts);  // and as QTextDocument breaks the block
      contentHeight += ref.height;
    }
    EXPECT_EQ(h.view->geometry().RowHeight(row),
              h.view->geometry().ContentTop(row) + contentHeight + MessageDelegate::metricsFor(width, font).bottom);

    // What is painted, at the row's start, at its end, and at places in between reached by
    // jumps into it (in a long paragraph: drawn from layouts of parts of it).
    h.view->scrollTo(h.model->index(row, 0), QAbstractItemView::PositionAtTop);
    EXPECT_EQ(DifferingPixels(h, row, reference), 0) << "at the start";
    for (const double share : {0.13, 0.31, 0.5, 0.77, 0.92}) {
      h.view->scrollToTextOffset(row, static_cast<qsizetype>(static_cast<double>(c.text.size()) * share));
      EXPECT_EQ(DifferingPixels(h, row, reference), 0) << "at " << share << " of the text";
    }
    h.view->scrollTo(h.model->index(row, 0), QAbstractItemView::PositionAtBottom);
    EXPECT_EQ(DifferingPixels(h, row, reference), 0) << "at the end";
  }
}

INSTANTIATE_TEST_SUITE_P(Widths, MessageViewReferenceTest, ::testing::Values(140, 333, 801),
                         [](const ::testing::TestParamInfo<int>& param) { return std::to_string(param.param) + "px"; });

}  // namespace
}  // namespace corvanta::testing
