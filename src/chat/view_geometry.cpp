/*
 * Tracks the heights and the scroll position of a list of text rows, where a row's height is a
 * guess until its paragraphs are measured. Open() splits a row into paragraphs with estimated
 * heights, Measure() replaces one estimate and passes the difference on to the row, and
 * MeasureUp() and MeasureDown() do so over a distance in pixels. The position is held as an anchor
 * in the text, or as a flag that pins the view to the end, and Top() derives pixels from it, so a
 * height that changes above the anchor does not move what is seen. Layout() makes the heights
 * around the view real, and VisitLines() then reads the lines without measuring.
 */
#include "chat/view_geometry.h"

#include <algorithm>
#include <utility>

namespace corvanta::chat {
namespace {

// Opened rows beyond those in use: their paragraph tables and the lines of their measured
// paragraphs, a few screens of ordinary messages and a huge one. The count bounds what the
// byte estimate leaves out (each row's allocations).
constexpr std::size_t kMaxOpenBytes = 1024 * 1024;
constexpr std::size_t kMaxOpenRows = 256;
// Caps one paragraph's estimate so that it fits the int it is stored in.
constexpr std::int64_t kMaxEstimate = 1 << 24;

}  // namespace

int ParagraphLines::LineAt(std::int32_t position) const {
  const auto it = std::upper_bound(lines.begin(), lines.end(), position,
                                   [](std::int32_t pos, const LineBox& line) { return pos < line.start; });
  return std::max(0, static_cast<int>(it - lines.begin()) - 1);
}

int ParagraphLines::LineAtY(std::int64_t y) const {
  const auto it = std::upper_bound(lines.begin(), lines.end(), y,
                                   [](std::int64_t value, const LineBox& line) { return value < line.top; });
  return std::max(0, static_cast<int>(it - lines.begin()) - 1);
}

// The last line has no successor to end it, so it reaches down to the paragraph's height.
int ParagraphLines::LineHeight(int line) const {
  const auto next = static_cast<std::size_t>(line) + 1;
  return (next < lines.size() ? lines[next].top : height) - lines[static_cast<std::size_t>(line)].top;
}

std::int32_t ParagraphLines::LineEnd(int line) const {
  const auto next = static_cast<std::size_t>(line) + 1;
  return next < lines.size() ? lines[next].start : length;
}

// A row split into paragraphs. `spans`, `heights` and `lines` run parallel, one entry per
// paragraph. `bytes` is this row's share of `openBytes_` and has to be taken off again when the
// row is dropped; `recent` is the row's own node in `recent_`.
struct ViewGeometry::OpenRow {
  int textWidth = -1;  // the width the heights below belong to
  std::vector<ParagraphSpan> spans;
  RowHeights heights;                                  // per paragraph
  std::vector<std::unique_ptr<ParagraphLines>> lines;  // null while estimated
  // Counts down as paragraphs are measured; at 0 the whole row's height is real.
  int unmeasured = 0;
  std::uint64_t used = 0;
  std::size_t bytes = 0;
  std::list<int>::iterator recent;

  [[nodiscard]] int Paragraphs() const { return static_cast<int>(spans.size()); }
};

ViewGeometry::ViewGeometry(ParagraphMeasurer& measurer) : measurer_(measurer) {}
// Defined here because OpenRow is complete only in this file, and destroying the opened rows needs
// the complete type.
ViewGeometry::~ViewGeometry() = default;

int ViewGeometry::Guess(TextStats stats, bool hasMark) const {
  // Bytes stand in for characters: close for Latin text, and for CJK the three bytes per
  // character roughly make up for the glyphs being twice as wide.
  const std::int64_t lines = stats.lineFeeds + 1 + stats.bytes / std::max<std::int64_t>(1, metrics_.bytesPerLine);
  const std::int64_t fixed = metrics_.top + (hasMark ? metrics_.markLine : 0) + metrics_.bottom;
  // The lower bound gives even an empty row a pixel, and the upper one keeps the result within
  // int. With 80 bytes per line, 200 bytes and 2 line feeds count as 2 + 1 + 2 = 5 lines.
  return static_cast<int>(std::clamp<std::int64_t>(fixed + lines * metrics_.lineSpacing, 1, 1 << 30));
}

int ViewGeometry::ContentTop(int row) const {
  return metrics_.top + (marks_[static_cast<std::size_t>(row)] != 0 ? metrics_.markLine : 0);
}

int ViewGeometry::ContentHeight(const OpenRow& open) const { return static_cast<int>(open.heights.Total()); }

// Rows come back without marks, so a mark has to be set again afterwards. Opened rows are dropped
// because their indices referred to the previous list.
void ViewGeometry::Reset(std::vector<TextStats> rows) {
  stats_ = std::move(rows);
  marks_.assign(stats_.size(), 0);
  measured_.assign(stats_.size(), 0);
  std::vector<int> guesses(stats_.size());
  for (std::size_t i = 0; i < stats_.size(); ++i) guesses[i] = Guess(stats_[i], false);
  rows_.Assign(std::move(guesses));
  open_.clear();
  recent_.clear();
  openBytes_ = 0;
  anchor_ = {};
  stuck_ = false;
}

// Neither the anchor nor the opened rows need a change, since existing indices stay the same. A
// view pinned to the end follows the new row, because Top() works from the new total.
void ViewGeometry::Append(TextStats stats, bool hasMark) {
  stats_.push_back(stats);
  marks_.push_back(hasMark ? 1 : 0);
  measured_.push_back(0);
  rows_.Append(Guess(stats, hasMark));
}

void ViewGeometry::ContentChanged(int row, TextStats stats) {
  const auto r = static_cast<std::size_t>(row);
  stats_[r] = stats;
  measured_[r] = 0;
  // The opened record describes the old bytes. Its list node is erased first, as the iterator to
  // it lives in the record.
  if (auto it = open_.find(row); it != open_.end()) {
    openBytes_ -= it->second.bytes;
    recent_.erase(it->second.recent);
    open_.erase(it);
  }
  rows_.Set(row, Guess(stats, marks_[r] != 0));
  // A paragraph index or text position in the old content means nothing in the new one, so the
  // view falls back to the top of the row.
  if (anchor_.row == row) anchor_ = Anchor{row, -1, -1, 0};
}

void ViewGeometry::SetMark(int row, bool hasMark) {
  auto& mark = marks_[static_cast<std::size_t>(row)];
  if ((mark != 0) == hasMark) return;
  mark = hasMark ? 1 : 0;
  // Shifts the height by the mark's line instead of guessing again, which keeps what was already
  // measured.
  rows_.Set(row, rows_.Height(row) + (hasMark ? metrics_.markLine : -metrics_.markLine));
  // An offset into the row's top part must stay inside it: with a top of 8 and a mark line of 16,
  // an offset of 20 becomes 7 when the mark goes.
  if (anchor_.row == row && anchor_.paragraph < 0) anchor_.dy = std::min<std::int64_t>(anchor_.dy, ContentTop(row) - 1);
}

void ViewGeometry::SetMetrics(const RowMetrics& metrics) {
  if (metrics == metrics_) return;
  metrics_ = metrics;
  // Opened rows are estimated again when next opened (their width no longer matches).
  std::vector<int> guesses(stats_.size());
  for (std::size_t i = 0; i < stats_.size(); ++i) guesses[i] = Guess(stats_[i], marks_[i] != 0);
  rows_.Assign(std::move(guesses));
  measured_.assign(stats_.size(), 0);
  // An anchor in a paragraph is left alone: its text position still holds after the lines break
  // differently, and AnchorInPart() looks up the new line.
  if (anchor_.paragraph < 0) anchor_.dy = std::min<std::int64_t>(anchor_.dy, std::max(0, metrics_.top - 1));
}

void ViewGeometry::ForgetMeasurements() {
  // No layout has this width, so the next Open() estimates the row again. The spans stay, since
  // the text is the same.
  for (auto& [row, open] : open_) open.textWidth = -1;
  std::vector<int> guesses(stats_.size());
  for (std::size_t i = 0; i < stats_.size(); ++i) guesses[i] = Guess(stats_[i], marks_[i] != 0);
  rows_.Assign(std::move(guesses));
  measured_.assign(stats_.size(), 0);
}

void ViewGeometry::SetViewport(int height, int margin) {
  viewportHeight_ = std::max(0, height);
  margin_ = std::max(0, margin);
}

void ViewGeometry::Estimate(int row, OpenRow& open) {
  // Each paragraph is a line plus its share of the row's byte-per-line guess, shared by running
  // length (rounding the running total, not each paragraph), so that a row of n - 1 line feeds
  // adds up to the row's own guess.
  const std::int64_t bpl = std::max<std::int64_t>(1, metrics_.bytesPerLine);
  const auto n = static_cast<std::size_t>(open.Paragraphs());
  std::vector<int> heights(n);
  std::int64_t previous = 0;
  for (std::size_t p = 0; p < n; ++p) {
    // Running up to the next paragraph's start counts the separator's bytes too. With 80 bytes per
    // line and ends at 100, 150 and 210, the paragraphs get 2, 1 and 2 lines, and Guess() also
    // gives 5 for 210 bytes with 2 line feeds.
    const std::int64_t end = p + 1 < n ? open.spans[p + 1].start : open.spans[p].start + open.spans[p].length;
    const std::int64_t lines = end / bpl;
    heights[p] = static_cast<int>(std::min<std::int64_t>((1 + lines - previous) * metrics_.lineSpacing, kMaxEstimate));
    previous = lines;
  }
  open.heights.Assign(std::move(heights));
  // Cleared before the resize, which alone would keep the lines laid out at the old width.
  open.lines.clear();
  open.lines.resize(n);
  open.unmeasured = static_cast<int>(n);
  open.textWidth = metrics_.textWidth;
  // Swaps the row's old share for the new one; a row just opened had a share of 0.
  openBytes_ -= open.bytes;
  open.bytes = n * (sizeof(ParagraphSpan) + sizeof(int) + sizeof(std::int64_t) + sizeof(void*)) + 128;
  openBytes_ += open.bytes;
  measured_[static_cast<std::size_t>(row)] = 0;
  rows_.Set(row, ContentTop(row) + ContentHeight(open) + metrics_.bottom);
}

// Finds or makes the row's record, moves it to the front of the recently used and estimates it
// again if the width changed. This can alter the row's height, so callers read RowHeight()
// afterwards.
ViewGeometry::OpenRow& ViewGeometry::Open(int row) {
  auto [it, made] = open_.try_emplace(row);
  OpenRow& open = it->second;
  if (made) {
    open.spans = SplitParagraphs(measurer_.Content(row));
    recent_.push_front(row);
    open.recent = recent_.begin();
  } else {
    recent_.splice(recent_.begin(), recent_, open.recent);
  }
  // Stamped before Trim(), which stops at the first row carrying the current pass, so the
  // reference returned stays valid.
  open.used = pass_;
  if (open.textWidth != metrics_.textWidth) Estimate(row, open);
  Trim();
  return open;
}

void ViewGeometry::Trim() {
  // From the least recently used; the anchor's row is needed to place the top, so it stays.
  auto candidate = recent_.end();
  while ((openBytes_ > kMaxOpenBytes || open_.size() > kMaxOpenRows) && candidate != recent_.begin()) {
    --candidate;
    const int row = *candidate;
    auto it = open_.find(row);
    if (it->second.used == pass_) break;  // in use, and so is everything more recent
    if (row == anchor_.row) continue;
    openBytes_ -= it->second.bytes;
    // The iterator returned is the next older node, so the decrement at the top of the loop lands
    // on the next more recent row.
    candidate = recent_.erase(candidate);
    open_.erase(it);
    // The row keeps its height, which stays real only if every paragraph of it was measured.
  }
}

// Returns the paragraph's real height, laying it out the first time only. The row must have been
// opened at the current width.
int ViewGeometry::Measure(int row, OpenRow& open, int p) {
  const auto i = static_cast<std::size_t>(p);
  if (open.lines[i] != nullptr) return open.lines[i]->height;
  auto lines = std::make_unique<ParagraphLines>(measurer_.Measure(row, open.spans[i], metrics_.textWidth));
  ++measureCount_;
  // The line lookups need at least one line to point at.
  if (lines->lines.empty()) lines->lines.push_back({});
  lines->height = std::max(1, lines->height);
  // If 60 was estimated and 80 measured, the row grows by 20 and the rows after it move down by as
  // much.
  const int delta = lines->height - open.heights.Height(p);
  open.heights.Set(p, lines->height);
  const std::size_t bytes =
      lines->lines.size() * sizeof(LineBox) + lines->runCuts.size() * sizeof(std::int32_t) + sizeof(ParagraphLines);
  open.bytes += bytes;
  openBytes_ += bytes;
  open.lines[i] = std::move(lines);
  if (delta != 0) rows_.Set(row, rows_.Height(row) + delta);
  if (--open.unmeasured == 0) measured_[static_cast<std::size_t>(row)] = 1;
  // The anchor in this paragraph had only a pixel offset into its estimate: tie it to a line.
  if (anchor_.row == row && anchor_.paragraph == p && anchor_.position < 0) {
    const ParagraphLines& laid = *open.lines[i];
    const int line = laid.LineAtY(anchor_.dy);
    anchor_.position = laid.lines[static_cast<std::size_t>(line)].start;
    anchor_.dy = std::clamp<std::int64_t>(anchor_.dy - laid.lines[static_cast<std::size_t>(line)].top, 0,
                                          laid.LineHeight(line) - 1);
  }
  return open.lines[i]->height;
}

// Pixels from the top of the anchored part (the row's top part, a paragraph or its bottom part) to
// the top of the view.
std::int64_t ViewGeometry::AnchorInPart() const {
  if (anchor_.paragraph < 0 || anchor_.position < 0) return anchor_.dy;
  const auto it = open_.find(anchor_.row);
  if (it == open_.end() || anchor_.paragraph >= it->second.Paragraphs()) return anchor_.dy;
  const ParagraphLines* laid = it->second.lines[static_cast<std::size_t>(anchor_.paragraph)].get();
  if (laid == nullptr) return 0;  // measured at another width: the paragraph's top until it is again
  const int line = laid->LineAt(anchor_.position);
  // The line is looked up by text position, since a new width may have moved it, and the offset is
  // capped because the line may now be lower than before.
  return laid->lines[static_cast<std::size_t>(line)].top +
         std::min<std::int64_t>(anchor_.dy, laid->LineHeight(line) - 1);
}

std::int64_t ViewGeometry::AnchorInRow() const {
  if (anchor_.paragraph < 0) return anchor_.dy;
  const auto it = open_.find(anchor_.row);
  if (it == open_.end()) return anchor_.dy;
  const OpenRow& open = it->second;
  const std::int64_t contentTop = ContentTop(anchor_.row);
  // A paragraph index equal to the count stands for the space below the last paragraph.
  if (anchor_.paragraph >= open.Paragraphs()) return contentTop + ContentHeight(open) + anchor_.dy;
  return contentTop + open.heights.Top(anchor_.paragraph) + AnchorInPart();
}

std::int64_t ViewGeometry::MaxTop() const { return std::max<std::int64_t>(0, Total() - viewportHeight_); }

std::int64_t ViewGeometry::Top() const {
  if (Count() == 0) return 0;
  // While pinned, the end is worked out afresh and the anchor is not consulted.
  if (stuck_) return MaxTop();
  return RowTop(anchor_.row) + AnchorInRow();
}

// Turns a pixel offset in a row into an anchor, the reverse of AnchorInRow(). With a top of 8 and
// paragraphs of 40 and 60, an offset of 60 is 12 pixels into the second paragraph.
ViewGeometry::Anchor ViewGeometry::Locate(int row, std::int64_t yInRow) {
  OpenRow& open = Open(row);
  // Clamped after Open(), which may have changed the row's height.
  yInRow = std::clamp<std::int64_t>(yInRow, 0, std::max(0, RowHeight(row) - 1));
  const std::int64_t contentTop = ContentTop(row);
  if (yInRow < contentTop) return {row, -1, -1, yInRow};
  const std::int64_t inContent = yInRow - contentTop;
  if (inContent >= ContentHeight(open)) return {row, open.Paragraphs(), -1, inContent - ContentHeight(open)};
  const int p = open.heights.RowAt(inContent);
  const std::int64_t inParagraph = inContent - open.heights.Top(p);
  const ParagraphLines* laid = open.lines[static_cast<std::size_t>(p)].get();
  // Without lines there is only a pixel offset; Measure() ties it to a line later.
  if (laid == nullptr) return {row, p, -1, inParagraph};
  const LineBox& line = laid->lines[static_cast<std::size_t>(laid->LineAtY(inParagraph))];
  return {row, p, line.start, inParagraph - line.top};
}

// Anchors the view's top at pixel `y` and always releases the pin, so a caller that wants the pin
// sets it afterwards. The limit is the last pixel, not MaxTop(); Layout() pins the view if too
// little follows.
void ViewGeometry::PlaceTop(std::int64_t y) {
  stuck_ = false;
  if (Count() == 0) {
    anchor_ = {};
    return;
  }
  y = std::clamp<std::int64_t>(y, 0, std::max<std::int64_t>(0, Total() - 1));
  const int row = RowAt(y);
  anchor_ = Locate(row, y - RowTop(row));
}

void ViewGeometry::ScrollToTop() {
  stuck_ = false;
  anchor_ = {};
}

// Measures downwards from a point until `need` pixels are covered; a smaller result means the rows
// ran out. `skip` is how far the point lies inside its part: with 30 skipped and paragraphs of 50,
// the count goes 20, 70, 120 and stops for a need of 100. A negative paragraph starts at the row's
// top part.
std::int64_t ViewGeometry::MeasureDown(int row, int paragraph, std::int64_t skip, std::int64_t need) {
  std::int64_t covered = -skip;
  for (int r = row; r < Count() && covered < need; ++r) {
    OpenRow& open = Open(r);
    const int n = open.Paragraphs();
    int p = r == row ? paragraph : -1;
    if (p < 0) {
      covered += ContentTop(r);
      p = 0;
    }
    for (; p < n && covered < need; ++p) covered += Measure(r, open, p);
    if (p >= n) covered += metrics_.bottom;
  }
  return covered;
}

// The mirror of MeasureDown(): `above` is what already lies over the point within its part.
// Passing Count() as the row starts from the very end, because then no row equals it and each is
// taken whole from its bottom.
std::int64_t ViewGeometry::MeasureUp(int row, int paragraph, std::int64_t above, std::int64_t need) {
  std::int64_t covered = above;
  for (int r = std::min(row, Count() - 1); r >= 0 && covered < need; --r) {
    OpenRow& open = Open(r);
    const bool start = r == row;
    // ShowRow() relies on this too: it passes the following row with paragraph -1 to measure
    // upwards from the end of its own row.
    if (start && paragraph < 0) continue;  // the point is in the fixed top: `above` holds it
    int p = start ? paragraph : open.Paragraphs();
    if (!start) covered += metrics_.bottom;
    while (p > 0 && covered < need) covered += Measure(r, open, --p);
    if (p == 0) covered += ContentTop(r);
  }
  return covered;
}

void ViewGeometry::Clamp(std::int64_t top) {
  const std::int64_t limit = MaxTop();
  PlaceTop(std::clamp<std::int64_t>(top, 0, limit));
  // Set after PlaceTop(), which clears it. With a total of 900 and a view of 400, a top of 520 is
  // placed at 500 and pinned; if everything fits, the limit is 0 and a top of 0 pins as well.
  stuck_ = top >= limit;
}

// Makes the heights in and around the view real. The anchor's own paragraph comes first, because
// the distances up and down are counted from its line.
void ViewGeometry::Layout() {
  if (Count() == 0) {
    anchor_ = {};
    return;
  }
  const std::int64_t vh = viewportHeight_;
  if (!stuck_) {
    anchor_.row = std::clamp(anchor_.row, 0, Count() - 1);
    OpenRow& open = Open(anchor_.row);
    // The row may have fewer paragraphs than the anchor says, so it moves to the bottom part.
    if (anchor_.paragraph > open.Paragraphs()) anchor_ = Anchor{anchor_.row, open.Paragraphs(), -1, 0};
    if (anchor_.paragraph >= 0 && anchor_.paragraph < open.Paragraphs()) {
      (void)Measure(anchor_.row, open, anchor_.paragraph);
    } else if (anchor_.paragraph == open.Paragraphs()) {
      anchor_.dy = std::min<std::int64_t>(anchor_.dy, std::max(0, metrics_.bottom - 1));
    }
    (void)MeasureUp(anchor_.row, anchor_.paragraph, AnchorInPart(), margin_);
    // The rows end above the bottom edge: this is the end, so pin it there.
    if (MeasureDown(anchor_.row, anchor_.paragraph, AnchorInPart(), vh + margin_) < vh) stuck_ = true;
  }
  if (stuck_) {
    (void)MeasureUp(Count(), 0, 0, vh + margin_);
    // Top() ignores the anchor while pinned, but TextAtTop() and Trim() read it, so it is moved to
    // what is now at the top.
    anchor_ = Locate(RowAt(MaxTop()), MaxTop() - RowTop(RowAt(MaxTop())));
  }
}

void ViewGeometry::ScrollBy(std::int64_t delta) {
  if (Count() == 0 || delta == 0) return;
  if (stuck_ && delta > 0) return;
  const std::int64_t vh = viewportHeight_;
  // Trades the pin for an ordinary anchor, so that measuring above it does not shift the starting
  // point.
  if (stuck_) PlaceTop(Top());
  if (delta < 0) {
    (void)MeasureUp(anchor_.row, anchor_.paragraph, AnchorInPart(), -delta);
  } else {
    (void)MeasureDown(anchor_.row, anchor_.paragraph, AnchorInPart(), delta + vh);
  }
  // Top() is read again here because measuring may have changed the heights above the anchor; the
  // distance scrolled is then one of real pixels.
  Clamp(Top() + delta);
}

void ViewGeometry::ShowRow(int row, RowPlacement placement) {
  if (row < 0 || row >= Count()) return;
  const std::int64_t vh = viewportHeight_;
  if (placement == RowPlacement::kEnsureVisible) {
    const std::int64_t top = RowTop(row);
    const std::int64_t h = RowHeight(row);
    const std::int64_t viewTop = Top();
    const bool whole = top >= viewTop && top + h <= viewTop + vh;
    // A row taller than the view can't be shown whole, so it is left alone as long as part of it
    // shows.
    const bool fillsView = h > vh && top < viewTop + vh && top + h > viewTop;
    if (whole || fillsView) return;
    // Goes to the nearer edge: with a view from 1000 to 1400, a row from 1350 to 1450 is aligned
    // at the bottom, for a top of 1050.
    placement = (top < viewTop || h > vh) ? RowPlacement::kTop : RowPlacement::kBottom;
  }
  switch (placement) {
    case RowPlacement::kBottom:
      // Make real what will be in view above the row's end before placing by it.
      (void)MeasureUp(row + 1, -1, 0, vh);
      Clamp(RowTop(row) + RowHeight(row) - vh);
      break;
    case RowPlacement::kCenter: {
      // Covers the row and half of the free space: a row of 100 in a view of 400 needs 100 + 150.
      // The heights are read again below, as measuring may change them.
      if (RowHeight(row) < vh) (void)MeasureUp(row + 1, -1, 0, RowHeight(row) + (vh - RowHeight(row)) / 2);
      Clamp(RowTop(row) + (RowHeight(row) - vh) / 2);
      break;
    }
    case RowPlacement::kTop:
    default:
      Clamp(RowTop(row));
      break;
  }
}

// Centres the line that holds a byte offset of the row's text and returns that line's top in list
// pixels, or 0 for a row out of range. The returned value is not limited to what the view can
// scroll to.
std::int64_t ViewGeometry::ScrollToTextOffset(int row, std::int64_t utf8Offset) {
  if (row < 0 || row >= Count()) return 0;
  OpenRow& open = Open(row);
  const auto& spans = open.spans;
  // The paragraph that starts at or before the offset; the separator's bytes belong to the
  // paragraph they end.
  const auto it = std::upper_bound(spans.begin(), spans.end(), utf8Offset,
                                   [](std::int64_t offset, const ParagraphSpan& span) { return offset < span.start; });
  const int p = std::max(0, static_cast<int>(it - spans.begin()) - 1);
  const ParagraphSpan span = spans[static_cast<std::size_t>(p)];
  (void)Measure(row, open, p);
  const ParagraphLines& laid = *open.lines[static_cast<std::size_t>(p)];
  // The clamp makes an offset on the separator count as the paragraph's end.
  const std::int32_t position =
      measurer_.PositionOf(row, span, std::clamp<std::int64_t>(utf8Offset - span.start, 0, span.length));
  const int line = laid.LineAt(position);
  const LineBox box = laid.lines[static_cast<std::size_t>(line)];
  const std::int64_t lineHeight = laid.LineHeight(line);
  const std::int64_t vh = viewportHeight_;
  const std::int64_t above = std::max<std::int64_t>(0, (vh - lineHeight) / 2);
  // What will be in view above the line, then the rest is measured by the next Layout().
  (void)MeasureUp(row, p, box.top, above + margin_);
  // Worked out only after MeasureUp(), since real heights above move the line.
  const std::int64_t lineTop = RowTop(row) + ContentTop(row) + open.heights.Top(p) + box.top;
  stuck_ = false;
  if (lineTop - above <= 0) {
    anchor_ = {};
  } else {
    PlaceTop(lineTop - above);
  }
  return lineTop;
}

// Visits the lines between `fromY` and `toY` (exclusive), both counted from the row's top. It
// neither opens nor measures, so false means that something in the range has no lines yet or that
// the row isn't open at this width.
bool ViewGeometry::VisitLines(int row, std::int64_t fromY, std::int64_t toY, const LineVisitor& visit) const {
  const auto it = open_.find(row);
  if (it == open_.end() || it->second.textWidth != metrics_.textWidth) return false;
  const OpenRow& open = it->second;
  const std::int64_t contentTop = ContentTop(row);
  const int n = open.Paragraphs();
  bool complete = true;
  for (int p = open.heights.RowAt(std::max<std::int64_t>(0, fromY - contentTop)); p >= 0 && p < n; ++p) {
    const std::int64_t top = contentTop + open.heights.Top(p);
    if (top >= toY) break;
    const ParagraphLines* laid = open.lines[static_cast<std::size_t>(p)].get();
    if (laid == nullptr) {
      complete = false;
      continue;
    }
    // Negative for a paragraph that starts below `fromY`, which gives its first line.
    const int first = laid->LineAtY(fromY - top);
    const int last = laid->LineAtY(toY - 1 - top);
    visit(p, open.spans[static_cast<std::size_t>(p)], *laid, first, last, top);
  }
  return complete;
}

TextPoint ViewGeometry::TextAtTop() const {
  TextPoint point{anchor_.row, anchor_.paragraph, -1, AnchorInPart()};
  const auto it = open_.find(anchor_.row);
  if (it == open_.end() || anchor_.paragraph < 0 || anchor_.paragraph >= it->second.Paragraphs()) return point;
  const ParagraphLines* laid = it->second.lines[static_cast<std::size_t>(anchor_.paragraph)].get();
  if (laid == nullptr || anchor_.position < 0) return point;
  const LineBox& line = laid->lines[static_cast<std::size_t>(laid->LineAt(anchor_.position))];
  point.position = line.start;
  // The offset so far counted from the paragraph's top: 52 with the line at 40 becomes 12. On the
  // early returns it stays relative to the part, and the position is -1.
  point.dy -= line.top;
  return point;
}

// The pointer lasts only while the row stays open; Trim(), ContentChanged() and Reset() can end
// that.
const std::vector<ParagraphSpan>* ViewGeometry::Paragraphs(int row) const {
  const auto it = open_.find(row);
  return it == open_.end() ? nullptr : &it->second.spans;
}

bool ViewGeometry::IsParagraphMeasured(int row, int paragraph) const {
  const auto it = open_.find(row);
  return it != open_.end() && it->second.textWidth == metrics_.textWidth &&
         it->second.lines[static_cast<std::size_t>(paragraph)] != nullptr;
}

}  // namespace corvanta::chat
