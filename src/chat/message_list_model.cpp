/*
 * Serves the chat's messages to Qt views from a vector that it references but does not own. Reads
 * go through data(), limited to the rows announced so far. Changes go through Append(), Replace()
 * or Appended(), each of which brackets the new row count in Qt's insert or reset signals. Code
 * that pushes to the vector directly has to call Appended() afterwards for the views to see the
 * new rows.
 */
#include "chat/message_list_model.h"

#include <QSize>
#include <algorithm>
#include <cstring>

namespace corvanta::chat {
namespace {

// memchr rather than std::count: this runs over every message when a session opens, and
// stays fast in unoptimised builds too.
std::size_t CountLineBreaks(const std::string& text) {
  std::size_t count = 0;
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p < end) {
    const void* hit = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
    if (hit == nullptr) break;
    ++count;
    p = static_cast<const char*>(hit) + 1;
  }
  return count;
}

}  // namespace

MessageListModel::MessageListModel(std::vector<storage::Message>& messages, QObject* parent)
    : QAbstractListModel(parent), messages_(messages), announced_(static_cast<int>(messages.size())) {}

int MessageListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : announced_; }

QVariant MessageListModel::data(const QModelIndex& index, int role) const {
  // The second bound matters when the vector has shrunk directly and announced_ is still the old,
  // larger count.
  if (!index.isValid() || index.row() >= announced_ || index.row() >= static_cast<int>(messages_.size())) return {};
  const storage::Message& m = messages_[static_cast<std::size_t>(index.row())];
  switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
      return QString::fromStdString(m.Content);
    case kRoleLabelRole:
      return QStringLiteral("[%1]").arg(QString::fromStdString(m.Role));
    case kContentBytesRole:
      return QByteArray::fromRawData(m.Content.data(), static_cast<qsizetype>(m.Content.size()));
    case kTextStatsRole: {
      const std::size_t breaks = CountLineBreaks(m.Content);
      // QSize holds ints, so larger counts are capped at 2^30 before the cast.
      const auto clamp = [](auto v) { return static_cast<int>(std::min<decltype(v)>(v, 1 << 30)); };
      return QSize(clamp(m.Content.size()), clamp(breaks));
    }
    default:
      return {};
  }
}

Qt::ItemFlags MessageListModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  // Editable only so that a double-click opens the read-only viewer for selecting text.
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemNeverHasChildren;
}

void MessageListModel::Append(storage::Message message) {
  // Catches up first so the new row's number matches its place: with 3 announced and 5 held, rows
  // 3 and 4 are announced, then the new record becomes row 5.
  if (announced_ != static_cast<int>(messages_.size())) Appended();
  beginInsertRows(QModelIndex(), announced_, announced_);
  messages_.push_back(std::move(message));
  // Must precede endInsertRows(), whose signal makes views call rowCount() and data() for the new
  // row.
  announced_ = static_cast<int>(messages_.size());
  endInsertRows();
}

void MessageListModel::Replace(std::vector<storage::Message> next) {
  Reload([&] { messages_ = std::move(next); });
}

void MessageListModel::Appended() {
  const int now = static_cast<int>(messages_.size());
  // Which records went is unknown, so no row removal can be announced; the empty change just makes
  // Reload() take the new count.
  if (now < announced_) {
    Reload([] {});
    return;
  }
  if (now == announced_) return;
  beginInsertRows(QModelIndex(), announced_, now - 1);
  announced_ = now;
  endInsertRows();
}

}  // namespace corvanta::chat
