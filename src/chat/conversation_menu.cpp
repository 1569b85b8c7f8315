#include "chat/conversation_menu.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDir>
#include <QFileDialog>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>

#include "common/file_io.h"
#include "dialogs/message_dialog.h"

namespace corvanta::chat {
namespace {

// Offered in the dialog and later compared with the selected filter, so both uses must share
// exactly the same text.
const QString kMarkdownFilter = QStringLiteral("Markdown (*.md)");
const QString kJSONFilter = QStringLiteral("JSON (*.json)");

}  // namespace

void OpenSaveFileDialog(QWidget* parent, const QString& suggestedName, std::function<void(SaveTarget)> chosen) {
  auto* dialog = new QFileDialog(parent, QStringLiteral("Export Conversation"));
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setAcceptMode(QFileDialog::AcceptSave);
  dialog->setFileMode(QFileDialog::AnyFile);
  dialog->setNameFilters({kMarkdownFilter, kJSONFilter});
  dialog->setDefaultSuffix(QStringLiteral("md"));
  dialog->setDirectory(QDir::homePath());
  dialog->selectFile(suggestedName + QStringLiteral(".md"));
  QObject::connect(dialog, &QFileDialog::filterSelected, dialog, [dialog](const QString& filter) {
    dialog->setDefaultSuffix(filter == kJSONFilter ? QStringLiteral("json") : QStringLiteral("md"));
  });
  QObject::connect(dialog, &QFileDialog::fileSelected, dialog, [dialog, chosen](const QString& file) {
    const bool json = dialog->selectedNameFilter() == kJSONFilter || file.endsWith(QStringLiteral(".json"));
    chosen(SaveTarget{file, json ? ExportFormat::kJSON : ExportFormat::kMarkdown});
  });
  dialog->open();
}

namespace {

// Holds the replacement set by SetSaveDialog; an empty function means OpenFileDialog is used.
SaveDialog& CurrentSaveDialog() {
  static SaveDialog dialog;
  return dialog;
}

// How much of a message an error dialog shows. A path in it can be any length (a name pasted
// into the save dialog), and a message box lays its whole text out before it appears: a few
// hundred kilobytes keep the program from responding for seconds. No path the system accepts is
// longer than 4096 bytes, so nothing a user needs is cut from a real one.
constexpr qsizetype kShownMessageLimit = 5000;

// `text` with its middle left out when it is longer than `limit`: the start says what failed,
// the end why.
QString ElideMiddle(const QString& text, qsizetype limit) {
  if (text.size() <= limit) return text;
  qsizetype head = limit / 2;
  qsizetype tailStart = text.size() - (limit - head);
  // Never half of a character outside the basic plane.
  if (text[head - 1].isHighSurrogate()) --head;
  if (text[tailStart].isLowSurrogate()) ++tailStart;
  return text.left(head) + QStringLiteral(" … ") + text.mid(tailStart);
}

void ShowError(QWidget* parent, const QString& title, const QString& text) {
  dialogs::OpenMessageDialog(parent, dialogs::MessageDialog::Kind::Error, QStringLiteral("conversationErrorDialog"),
                             title, ElideMiddle(text, kShownMessageLimit));
}

// A file name made from a session title: characters that file systems or shells treat
// specially become hyphens.
QString FileNameFor(const std::string& title) {
  // "New Session - 2024-03-05 09:07" comes out as "New Session - 2024-03-05 09-07".
  QString name = QString::fromStdString(title).trimmed();
  for (QChar& c : name) {
    if (c == u'/' || c == u'\\' || c == u':' || c.category() == QChar::Other_Control) c = u'-';
  }
  while (name.startsWith(u'.')) name.remove(0, 1);
  // A title such as "..." has lost all its characters by now and gets the fallback name.
  return name.isEmpty() ? QStringLiteral("Conversation") : name;
}

void Export(QWidget* parent, Conversation conversation) {
  const SaveDialog& replaced = CurrentSaveDialog();
  const SaveDialog dialog = replaced ? replaced : SaveDialog(&OpenSaveFileDialog);
  QPointer<QWidget> guard(parent);
  const QString suggested = FileNameFor(conversation.title);
  dialog(parent, suggested, [guard, conversation = std::move(conversation)](const SaveTarget& target) {
    const std::string bytes = ExportConversation(conversation, target.format);
    if (Status written = WriteFileAtomically(target.path.toStdString(), bytes); !written) {
      ShowError(guard, QStringLiteral("Export Failed"),
                QStringLiteral("The conversation could not be exported.\n\n%1")
                    .arg(QString::fromStdString(written.error().message())));
    }
  });
}

// Owned by the view it filters, so it needs no separate cleanup.
class ContextMenuFilter : public QObject {
 public:
  ContextMenuFilter(QAbstractItemView* view, MenuFiller fill, bool rightClickSelects)
      : QObject(view),
        view_(view),
        viewport_(view->viewport()),
        fill_(std::move(fill)),
        rightClickSelects_(rightClickSelects) {}

  // Looks at the event's type before touching the view: the filter also sees the events of
  // the view's own destruction, when it is no longer a whole QAbstractItemView.
  bool eventFilter(QObject* watched, QEvent* event) override {
    switch (event->type()) {
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      // Press, release and double click are held back together, so the view never sees half a
      // click.
      case QEvent::MouseButtonDblClick:
        // Swallowed; the context menu event still follows.
        return !rightClickSelects_ && watched == viewport_ &&
               static_cast<QMouseEvent*>(event)->button() == Qt::RightButton;
      case QEvent::ContextMenu:
        if (watched != view_ && watched != viewport_) return false;
        break;
      default:
        return false;
    }
    auto* menuEvent = static_cast<QContextMenuEvent*>(event);
    QModelIndex row;
    QPoint globalPos = menuEvent->globalPos();
    if (menuEvent->reason() == QContextMenuEvent::Mouse) {
      // indexAt() expects viewport coordinates: with the viewport at (1, 1) inside the view, (10,
      // 5) becomes (9, 4).
      const QPoint pos = watched == view_ ? viewport_->mapFrom(view_, menuEvent->pos()) : menuEvent->pos();
      row = view_->indexAt(pos);
    } else {
      // From the keyboard: the current row, with the menu at it.
      row = view_->currentIndex();
      const QRect rect = view_->visualRect(row);
      // Without a current row, or with it scrolled out of sight, the menu opens at the viewport's
      // centre.
      const QPoint at = rect.isValid() && view_->viewport()->rect().intersects(rect)
                            ? rect.center()
                            : view_->viewport()->rect().center();
      globalPos = view_->viewport()->mapToGlobal(at);
    }
    auto* menu = new QMenu(view_);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    fill_(menu, row);
    if (menu->isEmpty()) {
      // A menu that is never shown never closes, so WA_DeleteOnClose would not free it.
      delete menu;
    } else {
      menu->popup(globalPos);  // no nested event loop
    }
    // Done even for an empty menu; otherwise the event would travel on to the view's own handler
    // or a parent widget.
    event->accept();
    return true;
  }

 private:
  QAbstractItemView* view_;
  QWidget* viewport_;
  MenuFiller fill_;
  bool rightClickSelects_;
};

}  // namespace

void SetSaveDialog(SaveDialog dialog) { CurrentSaveDialog() = std::move(dialog); }

void AddConversationActions(QMenu* menu, QWidget* dialogParent, ConversationReader read) {
  QPointer<QWidget> parent(dialogParent);
  QAction* copy = menu->addAction(QStringLiteral("Copy conversation"));
  QObject::connect(copy, &QAction::triggered, menu, [parent, read] {
    Result<Conversation> conversation = read();
    if (!conversation) {
      ShowError(parent, QStringLiteral("Copy Failed"),
                QStringLiteral("The conversation could not be read.\n\n%1")
                    .arg(QString::fromStdString(conversation.error().message())));
      return;
    }
    QApplication::clipboard()->setText(QString::fromStdString(ConversationPlainText(conversation->messages)));
  });
  QAction* exportAction = menu->addAction(QStringLiteral("Export conversation…"));
  QObject::connect(exportAction, &QAction::triggered, menu, [parent, read] {
    Result<Conversation> conversation = read();
    if (!conversation) {
      ShowError(parent, QStringLiteral("Export Failed"),
                QStringLiteral("The conversation could not be read.\n\n%1")
                    .arg(QString::fromStdString(conversation.error().message())));
      return;
    }
    // The messages are fixed here, before the dialog opens; later ones are not in the file.
    Export(parent, std::move(*conversation));
  });
}

void SetContextMenu(QAbstractItemView* view, MenuFiller fill, bool rightClickSelects) {
  auto* filter = new ContextMenuFilter(view, std::move(fill), rightClickSelects);
  // Both are needed: mouse events arrive at the viewport, keyboard ones at the widget with the
  // focus.
  view->installEventFilter(filter);
  view->viewport()->installEventFilter(filter);
}

}  // namespace corvanta::chat
