/*
 * Serves list rows from a vector of messages held by reference, showing only the first announced_
 * of them. append(), appended() and reload() move that count between Qt's begin and end calls, so
 * views learn of each change as it happens. Marks live apart from the records, in a map keyed by
 * row number.
 */
#include "chat/message_list_model.h"

#include <QVariant>
#include <string_view>

namespace corvanta::chat {

MessageListModel::MessageListModel(std::vector<storage::Message>& messages, QObject* parent)
    : QAbstractListModel(parent), messages_(messages), announced_(static_cast<int>(messages.size())) {}

int MessageListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : announced_; }

QVariant MessageListModel::data(const QModelIndex& index, int role) const {
  // The second bound matters when the vector was shortened directly: with 5 announced and 3 left,
  // row 3 yields an empty value instead of reading past the end.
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
    case kTextStatsRole:
      return QVariant::fromValue(CountTextStats(m.Content));
    case kMarkRole: {
      const auto it = marks_.find(index.row());
      return it == marks_.end() ? QString() : it->second;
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

void MessageListModel::append(storage::Message message) {
  // Catches up first: with 3 announced and 5 stored, the new record lands at row 5, not at the row
  // 3 signalled below.
  if (announced_ != static_cast<int>(messages_.size())) appended();
  beginInsertRows(QModelIndex(), announced_, announced_);
  messages_.push_back(std::move(message));
  announced_ = static_cast<int>(messages_.size());
  endInsertRows();
}

void MessageListModel::setMark(int row, const QString& mark) {
  if (row < 0 || row >= announced_) return;
  const auto it = marks_.find(row);
  if ((it == marks_.end() ? QString() : it->second) == mark) return;
  if (mark.isEmpty()) {
    // The iterator is valid here, since an empty mark on an unmarked row returned above.
    marks_.erase(it);
  } else {
    marks_[row] = mark;
  }
  const QModelIndex at = index(row, 0);
  Q_EMIT dataChanged(at, at, {kMarkRole});
}

void MessageListModel::replace(std::vector<storage::Message> next) {
  reload([&] { messages_ = std::move(next); });
}

void MessageListModel::appended() {
  const int now = static_cast<int>(messages_.size());
  // Only lengths are compared, so records rewritten in place need reload().
  if (now < announced_) {
    reload([] {});
    return;
  }
  if (now == announced_) return;
  // The last row is inclusive: 3 announced and 5 stored gives rows 3 to 4.
  beginInsertRows(QModelIndex(), announced_, now - 1);
  announced_ = now;
  endInsertRows();
}

}  // namespace corvanta::chat
