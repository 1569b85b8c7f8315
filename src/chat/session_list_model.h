#pragma once

#include <QAbstractListModel>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "storage/sqlite_store.h"

class QAbstractItemView;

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

  // The start of each session's first user message (session ID, preview), read after the
  // first paint: the rows' tooltips and accessible descriptions.
  void setPreviews(const std::vector<std::pair<std::string, std::string>>& previews);

 private:
  [[nodiscard]] QString previewOf(const std::string& id) const;

  std::vector<storage::Session> snapshot_;
  std::unordered_map<std::string, QString> previews_;
};

// Shows the tooltips of `view`'s rows as plain text, whatever they look like.
void ShowToolTipsAsPlainText(QAbstractItemView* view);

}  // namespace corvanta::chat
