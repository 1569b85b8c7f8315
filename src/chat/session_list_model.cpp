#include "chat/session_list_model.h"

namespace corvanta::chat {
namespace {

// A title as one line: each line break, paragraph break or tab is a blank (a CR LF pair one
// blank), so a title pasted from several lines still reads as one.
QString OneLine(const QString& title) {
  QString out;
  out.reserve(title.size());
  for (qsizetype i = 0; i < title.size(); ++i) {
    const QChar c = title[i];
    if (c == u'\r' && i + 1 < title.size() && title[i + 1] == u'\n') continue;
    const bool breaks =
        c == u'\n' || c == u'\r' || c == u'\t' || c == QChar::LineSeparator || c == QChar::ParagraphSeparator;
    out += breaks ? QChar(u' ') : c;
  }
  return out;
}

}  // namespace

SessionListModel::SessionListModel(std::vector<storage::Session> snapshot, QObject* parent)
    : QAbstractListModel(parent), snapshot_(std::move(snapshot)) {}

int SessionListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(snapshot_.size());
}

QVariant SessionListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= static_cast<int>(snapshot_.size())) return {};
  const QString title = QString::fromStdString(snapshot_[static_cast<std::size_t>(index.row())].Title);
  switch (role) {
    case Qt::DisplayRole:
      return OneLine(title);
    case Qt::ToolTipRole:
      // The title as stored, line breaks and all: the tooltip is where the whole of it is read.
      return title;
    case Qt::TextAlignmentRole:
      return QVariant::fromValue(Qt::AlignVCenter | Qt::AlignAbsolute |
                                 (title.isRightToLeft() ? Qt::AlignRight : Qt::AlignLeft));
    default:
      return {};
  }
}

}  // namespace corvanta::chat
