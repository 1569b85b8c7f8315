#pragma once

#include <QByteArray>
#include <QFont>
#include <QList>
#include <QString>
#include <QTextLayout>
#include <QTextOption>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <unordered_map>

#include "chat/view_geometry.h"

class QPainter;

namespace corvanta::chat {

// A range of a paragraph to draw with a format (a find match), in UTF-16 units of the paragraph.
struct ParagraphFormat {
  std::int32_t start = 0;
  std::int32_t end = 0;
  QTextCharFormat format;
};

// The Qt side of the message list's text: lays out a paragraph whole to measure it (what a
// whole-paragraph QTextLayout shows is the reference for everything the list shows), and keeps
// layouts for drawing only for what is in view.
//
// A paragraph up to kWholeParagraphChars is drawn from its whole layout, kept from measuring. A
// longer one keeps only its line table (in ViewGeometry): laying out 1 MiB whole takes ~200 ms
// and a cached layout of it ~35 MB. Its lines are drawn in chunks of kChunkLines, each from a
// layout of a window of the paragraph: the chunk's lines with kContextLines more on each side,
// started early enough for the bidirectional algorithm to see the strong character (and any
// embedding or isolate) the chunk's text resolves by, in the paragraph's direction. Within it
// the lines are shaped with their neighbours, as in the whole layout; the window is laid out
// from a line start of the whole layout, and its breaks are checked against the line table (a
// window that breaks otherwise is started earlier, down to the paragraph's start). A chunk is
// drawn cut to its own band, the context lines included for their ink that reaches into it.
// Layouts are kept for recent use within a character budget; those used since BeginPass() are
// kept whatever the budget, so a repaint only draws.
class MessageTextLayout : public ParagraphMeasurer {
 public:
  // The row's content as UTF-8 (a QByteArray over the model's storage).
  using ContentSource = std::function<QByteArray(int row)>;
  static constexpr std::int32_t kWholeParagraphChars = 8192;
  static constexpr int kChunkLines = 32;
  static constexpr int kContextLines = 2;
  static constexpr std::int32_t kRunCutLength = 4096;  // QTextEngine's longest item

  explicit MessageTextLayout(ContentSource content);
  ~MessageTextLayout() override;
  MessageTextLayout(const MessageTextLayout&) = delete;
  MessageTextLayout& operator=(const MessageTextLayout&) = delete;

  // A new font drops every layout.
  void SetFont(const QFont& font);
  [[nodiscard]] const QFont& font() const { return font_; }

  [[nodiscard]] std::string_view Content(int row) override;
  [[nodiscard]] ParagraphLines Measure(int row, ParagraphSpan span, int textWidth) override;
  [[nodiscard]] std::int32_t PositionOf(int row, ParagraphSpan span, std::int64_t offset) override;

  // The options every paragraph is laid out with: wrapped at word boundaries or anywhere, in its
  // own direction, aligned to the side it starts from (as QTextDocument aligns a block).
  [[nodiscard]] static QTextOption OptionFor(bool rightToLeft);

  void BeginPass() { ++pass_; }
  // Makes the layouts that draw lines [first, last] of the paragraph.
  void Prepare(int row, const ParagraphSpan& span, const ParagraphLines& lines, int first, int last, int textWidth);
  // Draws lines [first, last] of the paragraph with its top left corner at `origin`.
  void Draw(QPainter* painter, QPointF origin, int row, const ParagraphSpan& span, const ParagraphLines& lines,
            int first, int last, int textWidth, const QList<ParagraphFormat>& formats);

  void Forget(int row);
  void Clear();

  // Test hook: how many layouts have been made (measuring and drawing).
  [[nodiscard]] std::uint64_t layoutCount() const { return layoutCount_; }

 private:
  struct Key {
    int row;
    std::int64_t start;  // the paragraph's first byte
    int line;            // the chunk; -1: the whole paragraph
    int width;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& k) const;
  };
  // The lines a chunk's layout holds: [from, to], of which it draws [first, last]; its text
  // starts at character `origin` of the paragraph (mid-line at a run cut `cut`, else -1).
  struct Window {
    int from = 0;
    int first = 0;
    int last = 0;
    int to = 0;
    std::int32_t origin = 0;
    std::int32_t cut = -1;
  };
  struct Entry {
    Key key;
    std::unique_ptr<QTextLayout> layout;
    qsizetype chars;
    std::uint64_t used;
    Window window;  // for a chunk
  };

  [[nodiscard]] static bool DrawnWhole(const ParagraphLines& lines);
  [[nodiscard]] static std::vector<std::int32_t> RunCuts(const QTextLayout& layout);
  std::unique_ptr<QTextLayout> LayOutWindow(const QString& text, const ParagraphLines& lines, Window& w, int textWidth);
  [[nodiscard]] QString Text(int row, const ParagraphSpan& span);
  Entry* Find(const Key& key);
  Entry& Insert(Key key, std::unique_ptr<QTextLayout> layout, Window window);
  QTextLayout& Whole(int row, const ParagraphSpan& span, const ParagraphLines& lines, int textWidth);
  [[nodiscard]] const QString& ParagraphText(int row, const ParagraphSpan& span);
  [[nodiscard]] Window ChunkWindow(int chunk, const ParagraphLines& lines) const;
  const Entry& Chunk(int row, const ParagraphSpan& span, const ParagraphLines& lines, int chunk, int textWidth);
  void Trim();

  ContentSource content_;
  QByteArray current_;  // the last content handed out, kept alive for its view
  QFont font_;
  std::list<Entry> order_;  // most recently used first
  std::unordered_map<Key, std::list<Entry>::iterator, KeyHash> entries_;
  qsizetype chars_ = 0;
  // The decoded text of the last long paragraph drawn in chunks: each window takes its part.
  Key textKey_{-1, -1, -1, -1};
  QString text_;
  bool hasExplicitFormatting_ = false;
  std::uint64_t pass_ = 1;
  std::uint64_t layoutCount_ = 0;
};

}  // namespace corvanta::chat
