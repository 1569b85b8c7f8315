#pragma once

#include <QListView>
#include <QStringListModel>
#include <memory>
#include <string>
#include <vector>

#include "chat/search_window.h"
#include "gui_probe.h"
#include "search/search_engine.h"

// The Qt side of the search benchmark: the search window painting a first page (row 14's
// ours), a bare QListView painting the same rows (its baseline's list), the UI thread's longest
// stall while the index is built (row 17), and counting find matches in a long conversation
// (row 20).
namespace corvanta::bench {

// The real search window over an engine, shown offscreen.
class WindowFlow {
 public:
  explicit WindowFlow(search::SearchEngine& engine);
  ~WindowFlow();
  WindowFlow(const WindowFlow&) = delete;
  WindowFlow& operator=(const WindowFlow&) = delete;

  // Types `text` into the field at once and returns the time until the first page is painted;
  // the count that follows is waited for untimed. Returns the message IDs shown in `ids`.
  double Type(const std::string& text, std::vector<std::string>* ids = nullptr);

 private:
  std::unique_ptr<chat::SearchWindow> window_;
  PaintCounter* paints_ = nullptr;
  int resets_ = 0;
  int paintsAtReset_ = 0;
  bool toggle_ = false;
};

// What a bare list shows of one hit: its session's title, its role and the start of its text.
struct BareRow {
  std::string title, role, content;
};

// A QListView with uniform rows over a string list, shown offscreen beside the window.
class BareList {
 public:
  BareList();
  // Fills the list with `rows` and returns once it has painted them.
  void Paint(const std::vector<BareRow>& rows);

 private:
  QStringListModel model_;
  QListView view_;
  PaintCounter* paints_ = nullptr;
};

struct StallFigures {
  double building = 0;  // the longest event while the index is built from nothing
  double idle = 0;      // the longest event over as long a time with the index up to date
  double buildSeconds = 0;
};

// The workspace (ChatUI) over `dataDir`'s database, shown; its engine builds the index from
// nothing in `cacheHome` (as XDG_CACHE_HOME) while the UI thread runs a probe that repaints the
// message list every 10 ms; then as long again with the index up to date. With
// `searchWindowOpen`, the search window is open on `query` throughout (it shows the progress
// and searches again as the index grows).
[[nodiscard]] StallFigures MeasureBuildStall(StallMeter& app, const std::string& dataDir, const std::string& cacheHome,
                                             bool searchWindowOpen, const std::string& query);

struct FindFigures {
  double ours = 0;
  double bare = 0;
  std::size_t matches = 0;
};

// Every occurrence of `typed` counted in `contents`: through the find bar's finder (folded
// search in place) and by QString::fromUtf8 + indexOf(..., Qt::CaseInsensitive) on each text.
[[nodiscard]] FindFigures MeasureFindCount(const std::vector<std::string>& contents, const std::string& typed,
                                           int repeats);

}  // namespace corvanta::bench
