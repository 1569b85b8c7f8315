/*
 * Serves session titles from a vector fixed at construction, so a row number stays a valid index
 * into snapshot() for the model's lifetime.
 */
#include "chat/session_list_model.h"

namespace corvanta::chat {

SessionListModel::SessionListModel(std::vector<storage::Session> snapshot, QObject* parent)
    : QAbstractListModel(parent), snapshot_(std::move(snapshot)) {}

int SessionListModel::rowCount(const QModelIndex& parent) const {
  // The list is flat: a valid parent is itself a row and has no children.
  return parent.isValid() ? 0 : static_cast<int>(snapshot_.size());
}

QVariant SessionListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= static_cast<int>(snapshot_.size())) return {};
  if (role == Qt::DisplayRole || role == Qt::ToolTipRole) {
    return QString::fromStdString(snapshot_[static_cast<std::size_t>(index.row())].Title);
  }
  return {};
}

}  // namespace corvanta::chat
