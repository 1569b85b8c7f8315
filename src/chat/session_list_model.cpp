#include "chat/session_list_model.h"

#include <QTextDocument>

namespace corvanta::chat {

SessionListModel::SessionListModel(std::vector<storage::Session> snapshot, QObject* parent)
    : QAbstractListModel(parent), snapshot_(std::move(snapshot)) {}

int SessionListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(snapshot_.size());
}

QVariant SessionListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= static_cast<int>(snapshot_.size())) return {};
  const storage::Session& session = snapshot_[static_cast<std::size_t>(index.row())];
  if (role == Qt::DisplayRole) return QString::fromStdString(session.Title);
  if (role == Qt::ToolTipRole || role == Qt::AccessibleDescriptionRole) {
    const auto preview = previews_.find(session.ID);
    const QString start = preview != previews_.end() ? preview->second : QString();
    if (role == Qt::AccessibleDescriptionRole) return start;
    // A tooltip reads text that looks like markup as markup: the plain text goes in as such.
    const QString title = QString::fromStdString(session.Title);
    return Qt::convertFromPlainText(start.isEmpty() ? title : title + u'\n' + start);
  }
  return {};
}

void SessionListModel::SetPreviews(const std::vector<std::pair<std::string, std::string>>& previews) {
  for (const auto& [id, preview] : previews) {
    if (!preview.empty()) previews_[id] = QString::fromUtf8(preview.data(), static_cast<qsizetype>(preview.size()));
  }
  if (!snapshot_.empty()) {
    Q_EMIT dataChanged(index(0), index(static_cast<int>(snapshot_.size()) - 1),
                       {Qt::ToolTipRole, Qt::AccessibleDescriptionRole});
  }
}

}  // namespace corvanta::chat
