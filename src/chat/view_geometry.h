#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "chat/row_heights.h"
#include "chat/text_paragraphs.h"

namespace corvanta::chat {

// One line of a paragraph as the paragraph's whole layout broke it.
struct LineBox {
  std::int32_t start = 0;  // first character, in the text side's units (UTF-16 code units)
  std::int32_t top = 0;    // top edge within the paragraph, whole pixels
  bool operator==(const LineBox&) const = default;
};

// A paragraph laid out whole at one width: where its lines start, how tall they are and the
// direction the paragraph has. No layout object: this is what is kept of it.
struct ParagraphLines {
  std::vector<LineBox> lines;  // at least one; the first starts at 0
  std::int32_t height = 0;     // of all the lines
  std::int32_t length = 0;     // of the paragraph, in the units of LineBox::start
  bool rightToLeft = false;
  // Where the text side cut the paragraph's text into separately shaped runs for reasons of its
  // own (not the text's), ascending: what draws part of the paragraph must cut there too.
  std::vector<std::int32_t> runCuts;

  [[nodiscard]] int Count() const { return static_cast<int>(lines.size()); }
  // The line holding character `position` (clamped to the paragraph).
  [[nodiscard]] int LineAt(std::int32_t position) const;
  // The line whose span of pixels holds `y` (clamped to the paragraph).
  [[nodiscard]] int LineAtY(std::int64_t y) const;
  [[nodiscard]] int LineHeight(int line) const;
  [[nodiscard]] std::int32_t LineEnd(int line) const;
};

// What the geometry asks of the text side (the Qt layout, or a fake in its tests).
class ParagraphMeasurer {
 public:
  virtual ~ParagraphMeasurer() = default;
  // The row's content in UTF-8; valid until the rows change.
  [[nodiscard]] virtual std::string_view Content(int row) = 0;
  // Lays out the paragraph `span` of the row whole at `textWidth`.
  [[nodiscard]] virtual ParagraphLines Measure(int row, ParagraphSpan span, int textWidth) = 0;
  // Where byte `offset` of the paragraph `span` (0 <= offset <= span.length) lands in it, in
  // the units of LineBox::start, as the text side decodes the paragraph.
  [[nodiscard]] virtual std::int32_t PositionOf(int row, ParagraphSpan span, std::int64_t offset) = 0;
};

// The fixed parts of every row and what estimates are made of, at one width and font.
struct RowMetrics {
  int top = 0;       // margin, role line and gap above the content
  int markLine = 0;  // added to `top` while the row shows a mark
  int bottom = 0;    // margin below the content
  int lineSpacing = 1;
  std::int64_t bytesPerLine = 1;
  int textWidth = 1;  // what paragraphs are measured at
  bool operator==(const RowMetrics&) const = default;
};

// A place in the text: a row, a paragraph of it and a character of that paragraph.
struct TextPoint {
  int row = 0;
  int paragraph = -1;          // -1: in the row's fixed part above its content
  std::int32_t position = -1;  // -1: not in a measured paragraph
  std::int64_t dy = 0;         // pixels from the top of that line (or part) down to the point
  bool operator==(const TextPoint&) const = default;
};

// Where a row may be brought into view.
enum class RowPlacement { kEnsureVisible, kTop, kCenter, kBottom };

// The vertical arithmetic of the message list, without Qt: rows of a fixed part (role line, an
// optional mark line, margins) around their paragraphs, each paragraph's height estimated until
// it is measured (laid out whole at the current width), the scroll position, and the rules that
// keep what is on screen still.
//
// The scroll position is an anchor: the row at the top edge, the paragraph in it, the character
// that starts the line at the edge and how far the edge is past that line's top. Heights that
// become real above it therefore move nothing on screen; a width change puts the same character
// back at the top. Stuck to the bottom, the position follows the end of the last row instead, so
// its last line is always shown whole at the bottom edge.
//
// Only rows that are opened (when they come near the view) have a paragraph table, and only
// measured paragraphs have lines; opened rows are kept for recent use within a byte budget, and
// every row used since BeginPass() is kept whatever the budget. A row that is not opened costs
// a few dozen bytes.
class ViewGeometry {
 public:
  explicit ViewGeometry(ParagraphMeasurer& measurer);
  ~ViewGeometry();
  ViewGeometry(const ViewGeometry&) = delete;
  ViewGeometry& operator=(const ViewGeometry&) = delete;

  // Rows. Reset() forgets every measurement and goes back to the top.
  void Reset(std::vector<TextStats> rows);
  void Append(TextStats stats, bool hasMark = false);
  // The row's content changed: its measurements go, its height is guessed again.
  void ContentChanged(int row, TextStats stats);
  // The row's fixed part grows or shrinks by the mark line; its paragraphs stay as measured.
  void SetMark(int row, bool hasMark);
  // A new width or font: every height is estimated afresh, and the anchor keeps its character.
  void SetMetrics(const RowMetrics& metrics);
  [[nodiscard]] const RowMetrics& metrics() const { return metrics_; }
  // The text side lays out differently now (another font): every measurement is stale.
  void ForgetMeasurements();

  [[nodiscard]] int Count() const { return rows_.Count(); }
  [[nodiscard]] std::int64_t RowTop(int row) const { return rows_.Top(row); }
  [[nodiscard]] int RowHeight(int row) const { return rows_.Height(row); }
  [[nodiscard]] std::int64_t Total() const { return rows_.Total(); }
  // The row at `y` (clamped), -1 without rows.
  [[nodiscard]] int RowAt(std::int64_t y) const { return rows_.RowAt(y); }
  [[nodiscard]] int ContentTop(int row) const;
  [[nodiscard]] bool IsMeasured(int row) const { return measured_[static_cast<std::size_t>(row)] != 0; }

  // The scroll position: the content's y at the top edge.
  [[nodiscard]] std::int64_t Top() const;
  [[nodiscard]] std::int64_t MaxTop() const;
  [[nodiscard]] bool IsStuckToBottom() const { return stuck_; }
  [[nodiscard]] int AnchorRow() const { return anchor_.row; }
  // What is at the top edge: the start of the line there, when it is in a measured paragraph.
  [[nodiscard]] TextPoint TextAtTop() const;

  // Starts a pass: what it opens is kept until the next one.
  void BeginPass() { ++pass_; }
  // The view is `height` tall; `margin` pixels beyond each edge are measured too, so that small
  // scrolls find their lines ready.
  void SetViewport(int height, int margin);
  [[nodiscard]] int viewportHeight() const { return viewportHeight_; }
  // Measures what is in view and places the top edge: by the anchor, or at the end when stuck to
  // the bottom (or when the rows end above the bottom edge).
  void Layout();

  void StickToBottom() { stuck_ = true; }
  void ScrollToTop();
  // A jump (dragging the scroll bar's thumb): lands on the heights as they are known.
  void PlaceTop(std::int64_t y);
  // A step (wheel, arrow, page): makes real what it passes first, so the content moves by
  // exactly `delta`.
  void ScrollBy(std::int64_t delta);
  void ShowRow(int row, RowPlacement placement);
  // Centres the line that holds byte `utf8Offset` of the row's content (clamped to it), measuring
  // only what comes into view. Returns that line's top in the content.
  std::int64_t ScrollToTextOffset(int row, std::int64_t utf8Offset);

  // Painting: the measured paragraphs of `row` that meet [fromY, toY) (row coordinates), each
  // with the lines that do, as (paragraph, its span, its lines, first line, last line, its top
  // in the row). Returns false when a paragraph in the range is still an estimate (the caller
  // should lay out again) or the row is not opened.
  using LineVisitor = std::function<void(int paragraph, const ParagraphSpan& span, const ParagraphLines& lines,
                                         int firstLine, int lastLine, std::int64_t paragraphTop)>;
  bool VisitLines(int row, std::int64_t fromY, std::int64_t toY, const LineVisitor& visit) const;
  // The opened row's paragraphs, or null.
  [[nodiscard]] const std::vector<ParagraphSpan>* Paragraphs(int row) const;

  // Test hooks.
  [[nodiscard]] std::uint64_t measureCount() const { return measureCount_; }
  [[nodiscard]] std::size_t openedRows() const { return open_.size(); }
  [[nodiscard]] bool IsParagraphMeasured(int row, int paragraph) const;

 private:
  struct OpenRow;
  struct Anchor {
    int row = 0;
    int paragraph = -1;          // -1: in the fixed top; == paragraph count: in the bottom margin
    std::int32_t position = -1;  // a character of the line at the top edge; -1: not measured then
    std::int64_t dy = 0;         // how far the edge is below that line's (or part's) top
  };

  OpenRow& Open(int row);
  void Estimate(int row, OpenRow& open);
  // Measures paragraph `p` of the opened row unless it is; returns its height.
  int Measure(int row, OpenRow& open, int p);
  void Trim();
  [[nodiscard]] int Guess(TextStats stats, bool hasMark) const;
  [[nodiscard]] int ContentHeight(const OpenRow& open) const;

  // The anchor's y within its row, and the part of its paragraph (or fixed part) above the edge.
  [[nodiscard]] std::int64_t AnchorInRow() const;
  [[nodiscard]] std::int64_t AnchorInPart() const;
  [[nodiscard]] Anchor Locate(int row, std::int64_t yInRow);
  // Makes paragraphs real from the point (row, paragraph, `skip` pixels into it) down until
  // `need` pixels below the point are; returns how many pixels there are below it (up to the end).
  std::int64_t MeasureDown(int row, int paragraph, std::int64_t skip, std::int64_t need);
  // The same upwards from the point `above` pixels into (row, paragraph); row == Count() starts
  // at the end of the last row.
  std::int64_t MeasureUp(int row, int paragraph, std::int64_t above, std::int64_t need);
  void Clamp(std::int64_t top);

  ParagraphMeasurer& measurer_;
  RowMetrics metrics_;
  RowHeights rows_;
  std::vector<TextStats> stats_;
  std::vector<std::uint8_t> marks_;
  std::vector<std::uint8_t> measured_;  // the row's height is real at this width
  std::unordered_map<int, OpenRow> open_;
  std::list<int> recent_;  // opened rows, most recently used first
  std::size_t openBytes_ = 0;
  std::uint64_t pass_ = 1;
  Anchor anchor_;
  bool stuck_ = false;
  int viewportHeight_ = 0;
  int margin_ = 0;
  std::uint64_t measureCount_ = 0;
};

}  // namespace corvanta::chat
