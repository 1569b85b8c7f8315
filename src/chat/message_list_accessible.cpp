// Accessible interfaces for the message list: the list (a one-column table, as Qt presents
// its own list views) and one interface per row.
#include "chat/message_list_accessible.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QEvent>
#include <QHash>
#include <QItemSelectionModel>
#include <QPointer>
#include <QScrollBar>
#include <algorithm>
#include <mutex>

#include "chat/message_list_model.h"
#include "chat/message_list_view.h"
#include "chat/reply_announcer.h"

namespace corvanta::chat {
namespace {

// On the view: whether replies are pending for its conversation (SetMessageListBusy).
constexpr char kBusyProperty[] = "corvantaRepliesPending";

// What a screen reader says for a row: its role label and its whole text, as the row shows
// them ("[user]" above the content).
QString RowText(const QModelIndex& index) {
  return index.data(MessageListModel::kRoleLabelRole).toString() + u'\n' + index.data(Qt::DisplayRole).toString();
}

// One message row. Cheap and stateless: everything is read from the view when asked, so a
// row interface always describes the row at its position.
class MessageRowAccessible : public QAccessibleInterface,
                             public QAccessibleTableCellInterface,
                             public QAccessibleActionInterface {
 public:
  MessageRowAccessible(MessageListView* view, int row) : view_(view), row_(row) {}

  [[nodiscard]] bool isValid() const override {
    return view_ != nullptr && view_->model() != nullptr && row_ >= 0 &&
           row_ < view_->model()->rowCount(view_->rootIndex());
  }
  [[nodiscard]] QObject* object() const override { return nullptr; }
  [[nodiscard]] QWindow* window() const override {
    return view_ != nullptr ? view_->window()->windowHandle() : nullptr;
  }
  [[nodiscard]] QAccessibleInterface* parent() const override;
  [[nodiscard]] QAccessibleInterface* child(int) const override { return nullptr; }
  [[nodiscard]] int childCount() const override { return 0; }
  [[nodiscard]] int indexOfChild(const QAccessibleInterface*) const override { return -1; }
  [[nodiscard]] QAccessibleInterface* childAt(int, int) const override { return nullptr; }

  [[nodiscard]] QString text(QAccessible::Text t) const override {
    if (!isValid()) return {};
    if (t == QAccessible::Name) return RowText(index());
    // The mark line ("not saved yet", "waiting for a reply", "request failed"), as shown.
    if (t == QAccessible::Description) return index().data(MessageListModel::kMarkRole).toString();
    return {};
  }
  void setText(QAccessible::Text, const QString&) override {}

  [[nodiscard]] QRect rect() const override {
    if (!isValid()) return {};
    const QRect r = view_->visualRect(index());
    return {view_->viewport()->mapToGlobal(r.topLeft()), r.size()};
  }
  [[nodiscard]] QAccessible::Role role() const override { return QAccessible::ListItem; }

  [[nodiscard]] QAccessible::State state() const override {
    QAccessible::State s;
    if (!isValid()) {
      s.invalid = true;
      return s;
    }
    const QModelIndex i = index();
    s.selectable = true;
    s.focusable = true;
    s.multiLine = true;
    const QItemSelectionModel* selection = view_->selectionModel();
    if (selection != nullptr && selection->isSelected(i)) s.selected = true;
    if (selection != nullptr && selection->currentIndex() == i) {
      s.active = true;
      if (view_->hasFocus()) s.focused = true;
    }
    if (!view_->isVisible() || !view_->viewport()->rect().intersects(view_->visualRect(i))) s.offscreen = true;
    return s;
  }

  void* interface_cast(QAccessible::InterfaceType t) override {
    if (t == QAccessible::TableCellInterface) return static_cast<QAccessibleTableCellInterface*>(this);
    if (t == QAccessible::ActionInterface) return static_cast<QAccessibleActionInterface*>(this);
    return nullptr;
  }

  // QAccessibleTableCellInterface
  [[nodiscard]] bool isSelected() const override { return isValid() && state().selected; }
  [[nodiscard]] QList<QAccessibleInterface*> columnHeaderCells() const override { return {}; }
  [[nodiscard]] QList<QAccessibleInterface*> rowHeaderCells() const override { return {}; }
  [[nodiscard]] int columnIndex() const override { return 0; }
  [[nodiscard]] int rowIndex() const override { return row_; }
  [[nodiscard]] int columnExtent() const override { return 1; }
  [[nodiscard]] int rowExtent() const override { return 1; }
  [[nodiscard]] QAccessibleInterface* table() const override { return parent(); }

  // QAccessibleActionInterface: moving to a row makes it current and selected, as a click does.
  [[nodiscard]] QStringList actionNames() const override { return {setFocusAction()}; }
  void doAction(const QString& name) override {
    if (!isValid() || name != setFocusAction() || view_->selectionModel() == nullptr) return;
    view_->setFocus(Qt::OtherFocusReason);
    view_->selectionModel()->setCurrentIndex(index(), QItemSelectionModel::ClearAndSelect);
  }
  [[nodiscard]] QStringList keyBindingsForAction(const QString&) const override { return {}; }

 private:
  [[nodiscard]] QModelIndex index() const { return view_->model()->index(row_, 0, view_->rootIndex()); }

  QPointer<MessageListView> view_;
  int row_;
};

// The list: a one-column table whose children are the rows (not the viewport or the scroll
// bars, as with Qt's own list views). Row interfaces are made on demand, registered with
// QAccessible (which hands out their ids to the bus) and dropped whenever rows may have
// moved: a reset, removed or moved rows, or rows inserted anywhere but at the end.
class MessageListAccessible : public QAccessibleWidget, public QAccessibleTableInterface {
 public:
  explicit MessageListAccessible(MessageListView* view) : QAccessibleWidget(view, QAccessible::List) {}
  ~MessageListAccessible() override { dropRows(); }

  [[nodiscard]] MessageListView* view() const { return static_cast<MessageListView*>(widget()); }

  void* interface_cast(QAccessible::InterfaceType t) override {
    if (t == QAccessible::TableInterface) return static_cast<QAccessibleTableInterface*>(this);
    return QAccessibleWidget::interface_cast(t);
  }

  [[nodiscard]] QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    if (view()->property(kBusyProperty).toBool()) s.busy = true;
    return s;
  }

  [[nodiscard]] int childCount() const override { return rowCount(); }
  [[nodiscard]] QAccessibleInterface* child(int index) const override {
    if (index < 0 || index >= rowCount()) return nullptr;
    if (const auto found = rows_.constFind(index); found != rows_.constEnd()) {
      if (QAccessibleInterface* iface = QAccessible::accessibleInterface(*found); iface != nullptr) return iface;
    }
    auto* row = new MessageRowAccessible(view(), index);
    rows_.insert(index, QAccessible::registerAccessibleInterface(row));
    return row;
  }
  [[nodiscard]] int indexOfChild(const QAccessibleInterface* child) const override {
    if (child == nullptr || child->parent() != this) return -1;
    const auto* cell = const_cast<QAccessibleInterface*>(child)->tableCellInterface();
    return cell != nullptr ? cell->rowIndex() : -1;
  }
  [[nodiscard]] QAccessibleInterface* childAt(int x, int y) const override {
    const QModelIndex index = view()->indexAt(view()->viewport()->mapFromGlobal(QPoint(x, y)));
    return index.isValid() ? child(index.row()) : nullptr;
  }
  [[nodiscard]] QAccessibleInterface* focusChild() const override {
    const QModelIndex current = view()->currentIndex();
    if (view()->hasFocus() && current.isValid()) return child(current.row());
    return nullptr;
  }

  // QAccessibleTableInterface
  [[nodiscard]] QAccessibleInterface* caption() const override { return nullptr; }
  [[nodiscard]] QAccessibleInterface* summary() const override { return nullptr; }
  [[nodiscard]] QAccessibleInterface* cellAt(int row, int column) const override {
    return column == 0 ? child(row) : nullptr;
  }
  [[nodiscard]] int selectedCellCount() const override { return static_cast<int>(selectedRows().size()); }
  [[nodiscard]] QList<QAccessibleInterface*> selectedCells() const override {
    QList<QAccessibleInterface*> cells;
    for (int row : selectedRows()) cells.append(child(row));
    return cells;
  }
  [[nodiscard]] QString columnDescription(int) const override { return {}; }
  [[nodiscard]] QString rowDescription(int) const override { return {}; }
  [[nodiscard]] int selectedColumnCount() const override { return 0; }
  [[nodiscard]] int selectedRowCount() const override { return static_cast<int>(selectedRows().size()); }
  [[nodiscard]] int columnCount() const override { return 1; }
  [[nodiscard]] int rowCount() const override {
    const QAbstractItemModel* model = view()->model();
    return model != nullptr ? model->rowCount(view()->rootIndex()) : 0;
  }
  [[nodiscard]] QList<int> selectedColumns() const override { return {}; }
  [[nodiscard]] QList<int> selectedRows() const override {
    QList<int> rows;
    if (const QItemSelectionModel* selection = view()->selectionModel(); selection != nullptr) {
      for (const QModelIndex& index : selection->selectedRows()) rows.append(index.row());
    }
    std::sort(rows.begin(), rows.end());
    return rows;
  }
  [[nodiscard]] bool isColumnSelected(int) const override { return false; }
  [[nodiscard]] bool isRowSelected(int row) const override {
    const QItemSelectionModel* selection = view()->selectionModel();
    return selection != nullptr && selection->isRowSelected(row, view()->rootIndex());
  }
  bool selectRow(int row) override {
    QItemSelectionModel* selection = view()->selectionModel();
    if (selection == nullptr || row < 0 || row >= rowCount()) return false;
    selection->setCurrentIndex(view()->model()->index(row, 0, view()->rootIndex()),
                               QItemSelectionModel::ClearAndSelect);
    return true;
  }
  bool selectColumn(int) override { return false; }
  bool unselectRow(int row) override {
    QItemSelectionModel* selection = view()->selectionModel();
    if (selection == nullptr || row < 0 || row >= rowCount()) return false;
    selection->select(view()->model()->index(row, 0, view()->rootIndex()), QItemSelectionModel::Deselect);
    return true;
  }
  bool unselectColumn(int) override { return false; }

  // Called by QAccessible::updateAccessibility for the model events QAbstractItemView sends,
  // before the bus hears of them, so the bus never sees a row interface for a stale row.
  void modelChange(QAccessibleTableModelChangeEvent* event) override {
    const bool appended = event->modelChangeType() == QAccessibleTableModelChangeEvent::RowsInserted &&
                          event->firstRow() >= 0 && event->lastRow() == rowCount() - 1;
    if (!appended) dropRows();
  }

  // Rows that may have moved lose their interfaces; the next question makes new ones.
  void dropRows() {
    const auto ids = rows_.values();
    rows_.clear();
    for (QAccessible::Id id : ids) QAccessible::deleteAccessibleInterface(id);
  }

 private:
  mutable QHash<int, QAccessible::Id> rows_;
};

QAccessibleInterface* MessageRowAccessible::parent() const {
  return view_ != nullptr ? QAccessible::queryAccessibleInterface(view_.data()) : nullptr;
}

void SendForView(MessageListView* view, QAccessible::Event type, int child = -1) {
  if (!QAccessible::isActive()) return;
  QAccessibleEvent event(view, type);
  event.setChild(child);
  QAccessible::updateAccessibility(&event);
}

// The current row as the focused object whenever the list takes the focus. Posted, so that
// it follows the list's own focus event instead of being overridden by it.
class FocusFollower : public QObject {
 public:
  explicit FocusFollower(MessageListView* view) : QObject(view), view_(view) {}

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == view_ && event->type() == QEvent::FocusIn) {
      QMetaObject::invokeMethod(
          this,
          [this] {
            const QModelIndex current = view_->currentIndex();
            if (view_->hasFocus() && current.isValid()) SendForView(view_, QAccessible::Focus, current.row());
          },
          Qt::QueuedConnection);
    }
    return false;
  }

 private:
  MessageListView* view_;
};

}  // namespace

QAccessibleInterface* ChatAccessibleFactory(const QString& className, QObject* object) {
  if (className == QLatin1String(MessageListView::staticMetaObject.className())) {
    if (auto* view = qobject_cast<MessageListView*>(object)) return new MessageListAccessible(view);
  }
  if (className == QLatin1String(ReplyAnnouncer::staticMetaObject.className())) {
    if (auto* announcer = qobject_cast<ReplyAnnouncer*>(object)) {
      return new QAccessibleWidget(announcer, QAccessible::Notification);
    }
  }
  return nullptr;
}

void InstallChatAccessibility() {
  static std::once_flag once;
  std::call_once(once, [] { QAccessible::installFactory(&ChatAccessibleFactory); });
}

void WireMessageListAccessibility(MessageListView* view) {
  QItemSelectionModel* selection = view->selectionModel();
  if (selection == nullptr) return;
  // As QListView: the current row is the focused object while the list has the focus.
  QObject::connect(selection, &QItemSelectionModel::currentChanged, view,
                   [view](const QModelIndex& current, const QModelIndex&) {
                     if (current.isValid() && view->hasFocus()) SendForView(view, QAccessible::Focus, current.row());
                   });
  QObject::connect(selection, &QItemSelectionModel::selectionChanged, view,
                   [view](const QItemSelection& selected, const QItemSelection& deselected) {
                     for (const QModelIndex& index : deselected.indexes()) {
                       SendForView(view, QAccessible::SelectionRemove, index.row());
                     }
                     for (const QModelIndex& index : selected.indexes()) {
                       SendForView(view, QAccessible::SelectionAdd, index.row());
                     }
                   });
  // A mark line is the row's description.
  if (QAbstractItemModel* model = view->model(); model != nullptr) {
    QObject::connect(model, &QAbstractItemModel::dataChanged, view,
                     [view](const QModelIndex& first, const QModelIndex& last, const QList<int>& roles) {
                       if (!roles.contains(MessageListModel::kMarkRole)) return;
                       for (int row = first.row(); row <= last.row(); ++row) {
                         SendForView(view, QAccessible::DescriptionChanged, row);
                       }
                     });
  }
  // Other rows come into view: their "showing" state and positions changed.
  QObject::connect(view->verticalScrollBar(), &QScrollBar::valueChanged, view,
                   [view] { SendForView(view, QAccessible::VisibleDataChanged); });
  view->installEventFilter(new FocusFollower(view));
}

void SetMessageListBusy(MessageListView* view, bool busy) {
  if (view == nullptr || view->property(kBusyProperty).toBool() == busy) return;
  view->setProperty(kBusyProperty, busy);
  if (!QAccessible::isActive()) return;
  QAccessible::State changed;
  changed.busy = true;
  QAccessibleStateChangeEvent event(view, changed);
  QAccessible::updateAccessibility(&event);
}

}  // namespace corvanta::chat
