#include "chat/session_list_model.h"

#include <QAbstractItemView>
#include <QHelpEvent>
#include <QTextDocument>
#include <QToolTip>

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

// Shows a view's tooltips as the plain text they are: QToolTip would read a text that looks like
// markup (a message that starts with "<b>") as markup.
class PlainToolTips : public QObject {
 public:
  explicit PlainToolTips(QAbstractItemView* view) : QObject(view), view_(view) {}

  bool eventFilter(QObject* /*watched*/, QEvent* event) override {
    if (event->type() != QEvent::ToolTip) return false;
    const auto* help = static_cast<QHelpEvent*>(event);
    const QModelIndex index = view_->indexAt(help->pos());
    const QString text = index.data(Qt::ToolTipRole).toString();
    if (text.isEmpty()) {
      QToolTip::hideText();
    } else {
      QToolTip::showText(help->globalPos(), Qt::convertFromPlainText(text), view_->viewport(),
                         view_->visualRect(index));
    }
    return true;
  }

 private:
  QAbstractItemView* view_;
};

}  // namespace

void ShowToolTipsAsPlainText(QAbstractItemView* view) { view->viewport()->installEventFilter(new PlainToolTips(view)); }

SessionListModel::SessionListModel(std::vector<storage::Session> snapshot, QObject* parent)
    : QAbstractListModel(parent), snapshot_(std::move(snapshot)) {}

int SessionListModel::rowCount(const QModelIndex& parent) const {
  // The list is flat: a valid parent is itself a row and has no children.
  return parent.isValid() ? 0 : static_cast<int>(snapshot_.size());
}

QVariant SessionListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= static_cast<int>(snapshot_.size())) return {};
  const storage::Session& session = snapshot_[static_cast<std::size_t>(index.row())];
  const QString title = QString::fromStdString(session.Title);
  switch (role) {
    case Qt::DisplayRole:
      return OneLine(title);
    case Qt::ToolTipRole: {
      // The title as stored, line breaks and all (the tooltip is where the whole of it is
      // read), then the start of the first user message.
      const QString start = previewOf(session.ID);
      return start.isEmpty() ? title : title + u'\n' + start;
    }
    case Qt::AccessibleDescriptionRole:
      return previewOf(session.ID);
    case Qt::TextAlignmentRole:
      return QVariant::fromValue(Qt::AlignVCenter | Qt::AlignAbsolute |
                                 (title.isRightToLeft() ? Qt::AlignRight : Qt::AlignLeft));
    default:
      return {};
  }
}

QString SessionListModel::previewOf(const std::string& id) const {
  const auto preview = previews_.find(id);
  return preview != previews_.end() ? preview->second : QString();
}

void SessionListModel::setPreviews(const std::vector<std::pair<std::string, std::string>>& previews) {
  for (const auto& [id, preview] : previews) {
    if (!preview.empty()) previews_[id] = QString::fromUtf8(preview.data(), static_cast<qsizetype>(preview.size()));
  }
  if (!snapshot_.empty()) {
    Q_EMIT dataChanged(index(0), index(static_cast<int>(snapshot_.size()) - 1),
                       {Qt::ToolTipRole, Qt::AccessibleDescriptionRole});
  }
}

}  // namespace corvanta::chat
