#pragma once

#include <QAbstractListModel>

#include <vector>

#include "storage/sqlite_store.h"

namespace corvanta::chat {

// The message list's model, bound to the workspace's `messages` itself (not a copy): every
// question the view asks is answered from the sequence as it is at that moment.
class MessageListModel : public QAbstractListModel {
  Q_OBJECT

 public:
  enum Roles {
    kRoleLabelRole = Qt::UserRole + 1,  // "[role]"
    // QSize(content bytes, line breaks): lets the view guess a row's height without laying it out.
    kTextStatsRole,
  };

  MessageListModel(const std::vector<storage::Message>& messages, QObject* parent);

  [[nodiscard]] int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
  [[nodiscard]] Qt::ItemFlags flags(const QModelIndex& index) const override;

  // Runs `change` (which may replace or rewrite the sequence) inside a model reset.
  template <class Change>
  void Reload(Change&& change) {
    beginResetModel();
    change();
    announced_ = static_cast<int>(messages_.size());
    endResetModel();
  }
  // After records were appended to the sequence since the last Reload/Appended.
  void Appended();

 private:
  const std::vector<storage::Message>& messages_;
  int announced_ = 0;  // rows the views have been told about
};

}  // namespace corvanta::chat
