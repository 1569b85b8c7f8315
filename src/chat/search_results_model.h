#pragma once

#include <QAbstractListModel>
#include <QString>
#include <functional>
#include <string>
#include <vector>

#include "search/search_types.h"

namespace corvanta::chat {

// One row of the search window's results: a stored session (the empty query) or a message that
// matched. Every text is plain text, shown as it stands.
struct SearchResultRow {
  std::string sessionID;
  std::string messageID;    // empty for a session
  search::ByteRange match;  // the match in the message's stored content
  search::MessageKey key;   // where the message stands, for the next page
  QString title;            // the session's title
  QString detail;           // the message's date and role, or the session's update date
  QString line;             // the line around the match, or the start of the first user message
  int matchStart = -1;      // the match inside `line`, in UTF-16 units; -1 for none
  int matchLength = 0;
};

// The results list's model: pages of rows as the engine hands them out, and a request for the
// next page (canFetchMore/fetchMore) when the list is scrolled to its end. It never reads the
// database itself: the search window answers the request through the engine.
class SearchResultsModel : public QAbstractListModel {
  Q_OBJECT

 public:
  enum Roles {
    kTitleRole = Qt::UserRole + 1,
    kDetailRole,
    kLineRole,
    kMatchStartRole,
    kMatchLengthRole,
  };

  explicit SearchResultsModel(QObject* parent = nullptr);

  [[nodiscard]] int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
  [[nodiscard]] bool canFetchMore(const QModelIndex& parent) const override;
  void fetchMore(const QModelIndex& parent) override;

  // Who fetches the next page when the list asks for it (once until the page arrives).
  void setFetcher(std::function<void()> fetch) { fetch_ = std::move(fetch); }

  // Replaces every row, `more` saying whether a next page may follow.
  void replace(std::vector<SearchResultRow> rows, bool more);
  // Appends a page that was fetched.
  void append(std::vector<SearchResultRow> rows, bool more);
  // A fetch that failed: the list may ask again.
  void fetchFailed() { fetching_ = false; }

  [[nodiscard]] const std::vector<SearchResultRow>& rows() const { return rows_; }
  // The row of this message (or, with an empty messageID, this session), or -1.
  [[nodiscard]] int rowOf(const std::string& sessionID, const std::string& messageID) const;

 private:
  std::vector<SearchResultRow> rows_;
  bool more_ = false;
  bool fetching_ = false;
  std::function<void()> fetch_;
};

// The rows of a page of hits and of a page of sessions.
[[nodiscard]] std::vector<SearchResultRow> RowsOf(const std::vector<search::MessageHit>& hits);
[[nodiscard]] std::vector<SearchResultRow> RowsOf(const std::vector<search::SessionSummary>& sessions);

// "2024-03-05 09:07" in the local zone; empty for a time the store could not read.
[[nodiscard]] QString ResultDate(const ZonedTime& t);

// What a screen reader says for a row (also its display text): the title, the detail and the line.
[[nodiscard]] QString SpokenResult(const SearchResultRow& row);

}  // namespace corvanta::chat
