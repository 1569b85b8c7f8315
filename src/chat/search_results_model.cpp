/*
 * Turns message hits and session summaries into display rows and serves them to a list view page
 * by page. The RowsOf overloads convert the text to QString once, so data() works from stored
 * values. more_ and fetching_ together control paging: fetchMore sets fetching_ and calls the
 * fetcher, and further requests are refused until replace, append or fetchFailed clears it. Every
 * fetch therefore has to end in one of those three.
 */
#include "chat/search_results_model.h"

#include <algorithm>
#include <cstdio>

namespace corvanta::chat {
namespace {

QString FromUTF8(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

QString TitleOf(const std::string& title) {
  return title.empty() ? QStringLiteral("Untitled conversation") : FromUTF8(title);
}

}  // namespace

QString ResultDate(const ZonedTime& t) {
  // Both RowsOf overloads test for this empty string and then leave the date out of the detail.
  if (t == ZeroTime()) return {};
  const CivilTime c = ToCivil(InLocalZone(t.instant));
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%04lld-%02u-%02u %02u:%02u", static_cast<long long>(c.year), c.month, c.day,
                c.hour, c.minute);
  return QString::fromLatin1(buffer);
}

std::vector<SearchResultRow> RowsOf(const std::vector<search::MessageHit>& hits) {
  std::vector<SearchResultRow> rows;
  rows.reserve(hits.size());
  for (const search::MessageHit& hit : hits) {
    SearchResultRow row;
    row.sessionID = hit.sessionID;
    row.messageID = hit.messageID;
    row.match = hit.match;
    row.key = hit.key;
    row.title = TitleOf(hit.sessionTitle);
    const QString date = ResultDate(hit.timestamp);
    row.detail = date.isEmpty() ? FromUTF8(hit.role) : date + QStringLiteral(" · ") + FromUTF8(hit.role);
    // The snippet's match is in bytes of its text; the line counts UTF-16 units.
    const std::string_view text = hit.snippet.text;
    // Clamping keeps substr within the text and end - begin from wrapping below zero: in a text of
    // 10 bytes, a match from 8 to 15 becomes 8 to 10.
    const std::size_t begin = std::min(hit.snippet.match.begin, text.size());
    const std::size_t end = std::clamp(hit.snippet.match.end, begin, text.size());
    // The parts are converted separately so that their sizes give the match in UTF-16 units. One
    // "é" before the match is 2 bytes but 1 unit, so matchStart is 1.
    const QString before = FromUTF8(text.substr(0, begin));
    const QString inside = FromUTF8(text.substr(begin, end - begin));
    row.line = before + inside + FromUTF8(text.substr(end));
    // An empty match leaves matchStart at -1 and matchLength at 0, for which the delegate draws no
    // mark.
    if (!inside.isEmpty()) {
      row.matchStart = static_cast<int>(before.size());
      row.matchLength = static_cast<int>(inside.size());
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

std::vector<SearchResultRow> RowsOf(const std::vector<search::SessionSummary>& sessions) {
  std::vector<SearchResultRow> rows;
  rows.reserve(sessions.size());
  for (const search::SessionSummary& s : sessions) {
    // messageID stays empty, which is how rowOf tells a session's row from a message's.
    SearchResultRow row;
    row.sessionID = s.id;
    row.title = TitleOf(s.title);
    const QString date = ResultDate(s.updatedAt);
    if (!date.isEmpty()) row.detail = QStringLiteral("Updated ") + date;
    row.line = FromUTF8(s.firstUserMessage);
    rows.push_back(std::move(row));
  }
  return rows;
}

QString SpokenResult(const SearchResultRow& row) {
  QString spoken = row.title;
  if (!row.detail.isEmpty()) spoken += QStringLiteral(", ") + row.detail;
  if (!row.line.isEmpty()) spoken += QStringLiteral(": ") + row.line;
  return spoken;
}

SearchResultsModel::SearchResultsModel(QObject* parent) : QAbstractListModel(parent) {}

int SearchResultsModel::rowCount(const QModelIndex& parent) const {
  // The rows have no children, so a valid parent has none to count.
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant SearchResultsModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() < 0 || index.row() >= static_cast<int>(rows_.size())) return {};
  const SearchResultRow& row = rows_[static_cast<std::size_t>(index.row())];
  switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
      return SpokenResult(row);
    case kTitleRole:
      return row.title;
    case kDetailRole:
      return row.detail;
    case kLineRole:
      return row.line;
    case kMatchStartRole:
      return row.matchStart;
    case kMatchLengthRole:
      return row.matchLength;
    default:
      return {};
  }
}

bool SearchResultsModel::canFetchMore(const QModelIndex& parent) const {
  return !parent.isValid() && more_ && !fetching_ && fetch_;
}

void SearchResultsModel::fetchMore(const QModelIndex& parent) {
  if (!canFetchMore(parent)) return;
  // Set before the call, so that a fetcher which answers at once can clear it; set afterwards, it
  // would stay true and block every later page.
  fetching_ = true;
  fetch_();
}

void SearchResultsModel::replace(std::vector<SearchResultRow> rows, bool more) {
  beginResetModel();
  rows_ = std::move(rows);
  more_ = more;
  fetching_ = false;
  endResetModel();
}

void SearchResultsModel::append(std::vector<SearchResultRow> rows, bool more) {
  fetching_ = false;
  more_ = more;
  // An empty page still updates both flags above, but must not reach beginInsertRows, whose last
  // row would then come before its first.
  if (rows.empty()) return;
  const int first = static_cast<int>(rows_.size());
  // The last row is inclusive: 50 new rows after 50 old ones are inserted as 50 to 99.
  beginInsertRows(QModelIndex(), first, first + static_cast<int>(rows.size()) - 1);
  for (SearchResultRow& row : rows) rows_.push_back(std::move(row));
  endInsertRows();
}

int SearchResultsModel::rowOf(const std::string& sessionID, const std::string& messageID) const {
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    if (rows_[i].sessionID == sessionID && rows_[i].messageID == messageID) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace corvanta::chat
