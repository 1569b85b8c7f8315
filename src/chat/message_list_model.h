#pragma once

#include <QAbstractListModel>
#include <QString>
#include <unordered_map>
#include <vector>

#include "chat/text_paragraphs.h"
#include "storage/sqlite_store.h"

namespace corvanta::chat {

// The message list's model, bound to the workspace's `messages` itself (not a copy). The
// views only ever see rows they have been told about: the sequence changes inside
// beginInsertRows/endInsertRows or beginResetModel/endResetModel, and rowCount() counts the
// rows announced so far, so a record pushed behind the model's back stays out of sight
// until appended() announces it.
class MessageListModel : public QAbstractListModel {
  Q_OBJECT

 public:
  enum Roles {
    kRoleLabelRole = Qt::UserRole + 1,  // "[role]"
    // TextStats (content bytes, line feeds): lets the view guess a row's height without laying it out.
    kTextStatsRole,
    // The content's UTF-8 bytes as a QByteArray over the record's own storage, not a copy:
    // valid only until the sequence changes. Lets the view convert just the parts it shows.
    kContentBytesRole,
    // A QString shown in bold under the role line ("not saved yet" and the like); empty for none.
    kMarkRole,
  };

  MessageListModel(std::vector<storage::Message>& messages, QObject* parent);

  [[nodiscard]] int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
  [[nodiscard]] Qt::ItemFlags flags(const QModelIndex& index) const override;

  // Appends one record to the sequence between beginInsertRows and endInsertRows.
  void append(storage::Message message);
  // Replaces the whole sequence inside a model reset.
  void replace(std::vector<storage::Message> next);

  // Runs `change` (which may replace or rewrite the sequence) inside a model reset.
  template <class Change>
  void reload(Change&& change) {
    beginResetModel();
    change();
    marks_.clear();
    announced_ = static_cast<int>(messages_.size());
    endResetModel();
  }
  // Announces records that were appended to the sequence directly since the last
  // Reload/Append/appended (a sequence that shrank is reloaded instead).
  void appended();

  // Shows `mark` under the row's role line (empty: none), announced as a change of kMarkRole
  // alone. Marks belong to rows, not records: a reload drops them.
  void setMark(int row, const QString& mark);

 private:
  std::vector<storage::Message>& messages_;
  int announced_ = 0;                       // rows the views have been told about
  std::unordered_map<int, QString> marks_;  // only the rows that have one
};

}  // namespace corvanta::chat

Q_DECLARE_METATYPE(corvanta::chat::TextStats)
