#pragma once

#include <QAbstractListModel>
#include <vector>

#include "storage/sqlite_store.h"

namespace corvanta::chat {

// The session list over the snapshot read when the workspace was built; it never re-reads
// the database. Each row shows the session's title as plain text, on one line, set from the
// side its direction starts on.
class SessionListModel : public QAbstractListModel {
  Q_OBJECT

 public:
  SessionListModel(std::vector<storage::Session> snapshot, QObject* parent);

  [[nodiscard]] int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;

  [[nodiscard]] const std::vector<storage::Session>& snapshot() const { return snapshot_; }

 private:
  std::vector<storage::Session> snapshot_;
};

}  // namespace corvanta::chat
