// The workspace's widgets: toolbar, session list, message list and input.
#include "chat/chat_ui.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>
#include <functional>
#include <iterator>

#include "chat/conversation_menu.h"
#include "chat/find_bar.h"
#include "chat/message_list_accessible.h"
#include "chat/message_list_model.h"
#include "chat/message_list_view.h"
#include "chat/paste_guarded_edit.h"
#include "chat/reply_announcer.h"
#include "chat/reply_worker.h"
#include "chat/search_window.h"
#include "chat/session_list_model.h"
#include "chat/workspace_splitter.h"
#include "search/search_engine.h"

namespace corvanta::chat {
namespace {

constexpr double kSidebarShare = 0.2;
constexpr int kInputRows = 3;

QLabel* PlainLabel(const QString& text) {
  auto* label = new QLabel(text);
  label->setTextFormat(Qt::PlainText);
  return label;
}

// A column with a title label above `body`, which takes the rest of the height. The label
// names `body` for assistive technology (its buddy) as well as on screen.
QWidget* TitledColumn(const QString& title, QWidget* body) {
  auto* column = new QWidget;
  auto* layout = new QVBoxLayout(column);
  layout->setContentsMargins(0, 0, 0, 0);
  QLabel* label = PlainLabel(title);
  label->setBuddy(body);
  layout->addWidget(label);
  layout->addWidget(body, 1);
  return column;
}

// Runs `action` once, when `widget` is first shown: at start with the window, or later when
// the workspace replaces the sign-in screen in a window already on screen.
class FirstShowHook : public QObject {
 public:
  FirstShowHook(QWidget* widget, std::function<void()> action) : QObject(widget), action_(std::move(action)) {
    widget->installEventFilter(this);
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show && watched == parent()) {
      watched->removeEventFilter(this);
      action_();
      deleteLater();
    }
    return false;
  }

 private:
  std::function<void()> action_;
};

// Runs `action` on the turn of the event loop after `widget` is first painted, once the
// window is on screen: what the user sees first never waits for it.
class FirstPaintHook : public QObject {
 public:
  FirstPaintHook(QWidget* widget, std::function<void()> action) : QObject(widget), action_(std::move(action)) {
    widget->installEventFilter(this);
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint && watched == parent()) {
      watched->removeEventFilter(this);
      QTimer::singleShot(0, this, [this] {
        action_();
        deleteLater();
      });
    }
    return false;
  }

 private:
  std::function<void()> action_;
};

void ShowAbout(QWidget* parent, const std::string& version) {
  auto* box = new QMessageBox(
      QMessageBox::Information, QStringLiteral("About"),
      QStringLiteral("Corvanta Chat v%1\n\nAI Conversation Client").arg(QString::fromStdString(version)),
      QMessageBox::Ok, parent);
  box->setTextFormat(Qt::PlainText);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->open();  // window-modal without a nested event loop
}

}  // namespace

ChatUI::ChatUI(config::Config& config, storage::SQLiteStore& storage, std::string version)
    : config(config),
      storage(storage),
      version(std::move(version)),
      replyContext_(std::make_unique<QObject>()),
      handoff_(std::make_shared<ReplyHandoff>(replyContext_.get())) {}

ChatUI::~ChatUI() {
  handoff_->Detach();
  // The search window uses the engine while it lives; the engine's own callbacks reach the
  // widgets below, so it stops before they go.
  delete searchWindow_.data();
  searchEngine_.reset();
  // The widgets' callbacks point at this record, so they go with it.
  delete root_.data();
}

std::unique_ptr<ChatUI> NewChatUI(config::Config& config, storage::SQLiteStore& storage, std::string version) {
  return std::make_unique<ChatUI>(config, storage, std::move(version));
}

QWidget* ChatUI::BuildUI(QWidget* window) {
  // Before the message list exists, so its first accessible interface is the real one.
  InstallChatAccessibility();
  auto* root = new QWidget;
  root_ = root;
  QObject::connect(root, &QObject::destroyed, replyContext_.get(), [this] {
    messageList = nullptr;
    messageModel_ = nullptr;
    inputEntry = nullptr;
    sessionList_ = nullptr;
    sessionModel_ = nullptr;
    announcer_ = nullptr;
    chatColumn_ = nullptr;
    findBar_ = nullptr;
    markWatcher_ = nullptr;
  });

  QWidget* toolbar = buildToolbar(window != nullptr ? window : root);
  QWidget* sidebar = buildSidebar();
  QWidget* chatArea = buildChatArea();
  QWidget* inputArea = buildInputArea();

  auto* right = new QWidget;
  auto* rightLayout = new QVBoxLayout(right);
  rightLayout->setContentsMargins(0, 0, 0, 0);
  rightLayout->addWidget(chatArea, 1);
  rightLayout->addWidget(inputArea, 0);

  auto* splitter = new WorkspaceSplitter(kSidebarShare);
  splitter->setObjectName(QStringLiteral("workspaceSplitter"));
  splitter->addWidget(sidebar);
  splitter->addWidget(right);

  auto* layout = new QVBoxLayout(root);
  layout->addWidget(toolbar, 0);
  layout->addWidget(splitter, 1);

  setTabOrder(root->findChild<QWidget*>(QStringLiteral("sendButton")),
              toolbar->findChild<QWidget*>(QStringLiteral("newSessionButton")),
              toolbar->findChild<QWidget*>(QStringLiteral("settingsButton")),
              toolbar->findChild<QWidget*>(QStringLiteral("aboutButton")));
  addContextMenus(window != nullptr ? window : root);
  addSearchShortcuts(root);
  // The workspace opens ready to type.
  new FirstShowHook(root, [this] { focusInput(); });
  new FirstPaintHook(root, [this] { startSearch(); });
  return root;
}

// On the workspace's root, so they work wherever the focus is in the window.
void ChatUI::addSearchShortcuts(QWidget* root) {
  const auto add = [&](QKeySequence keys, std::function<void()> action) {
    auto* shortcut = new QShortcut(keys, root);
    shortcut->setContext(Qt::WindowShortcut);
    QObject::connect(shortcut, &QShortcut::activated, replyContext_.get(), std::move(action));
  };
  add(QKeySequence(Qt::CTRL | Qt::Key_K), [this] { openSearchWindow(); });
  add(QKeySequence(Qt::CTRL | Qt::Key_F), [this] { openFindBar(); });
  // F3 and Shift+F3 move through the find bar's matches while it is open, focused or not.
  add(QKeySequence(Qt::Key_F3), [this] {
    if (findBar_ != nullptr && findBar_->isOpen()) findBar_->next();
  });
  add(QKeySequence(Qt::SHIFT | Qt::Key_F3), [this] {
    if (findBar_ != nullptr && findBar_->isOpen()) findBar_->previous();
  });
}

void ChatUI::focusInput() {
  if (inputEntry != nullptr) inputEntry->setFocus(Qt::OtherFocusReason);
}

// Tab goes from the input to Send, the session list, the message list and the toolbar, and
// from there back to the input.
void ChatUI::setTabOrder(QWidget* send, QWidget* newSession, QWidget* settings, QWidget* about) {
  const QWidget* chain[] = {inputEntry, send, sessionList_, messageList, newSession, settings, about};
  for (std::size_t i = 0; i + 1 < std::size(chain); ++i) {
    if (chain[i] != nullptr && chain[i + 1] != nullptr) {
      QWidget::setTabOrder(const_cast<QWidget*>(chain[i]), const_cast<QWidget*>(chain[i + 1]));
    }
  }
}

Result<Conversation> ChatUI::conversationOfSessionRow(int row) {
  const auto* model = sessionList_ != nullptr ? qobject_cast<const SessionListModel*>(sessionList_->model()) : nullptr;
  if (model == nullptr || row < 0 || row >= static_cast<int>(model->snapshot().size())) {
    return Fail("no such session");
  }
  const storage::Session& listed = model->snapshot()[static_cast<std::size_t>(row)];
  // The open session as it is shown; another one with its unsaved messages in their place.
  if (currentSession && currentSession->ID == listed.ID) return Conversation{currentSession->Title, messages};
  Result<storage::Session> stored = readSession(listed.ID);
  if (!stored) return Fail(stored.error());
  return Conversation{stored->Title, std::move(stored->Messages)};
}

void ChatUI::addContextMenus(QWidget* window) {
  QPointer<QWidget> parent(window);
  const auto addSearch = [this](QMenu* menu) {
    QAction* search = menu->addAction(QStringLiteral("Search conversations…"));
    search->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_K));
    QObject::connect(search, &QAction::triggered, replyContext_.get(), [this] { openSearchWindow(); });
  };
  SetContextMenu(
      sessionList_,
      [this, parent, addSearch](QMenu* menu, const QModelIndex& row) {
        if (row.isValid()) {
          AddConversationActions(menu, parent,
                                 [this, sessionRow = row.row()] { return conversationOfSessionRow(sessionRow); });
          menu->addSeparator();
        }
        addSearch(menu);
      },
      /*rightClickSelects=*/false);
  SetContextMenu(messageList, [this, parent, addSearch](QMenu* menu, const QModelIndex& row) {
    MessageListView* view = messageList;
    // The list's own Copy (the message under the pointer) comes first, as before.
    if (row.isValid() && row != view->currentIndex() && view->selectionModel() != nullptr) {
      const bool autoScrolls = view->hasAutoScroll();
      view->setAutoScroll(false);
      view->selectionModel()->setCurrentIndex(row, QItemSelectionModel::ClearAndSelect);
      view->setAutoScroll(autoScrolls);
    }
    QAction* copy = menu->addAction(QStringLiteral("Copy"));
    copy->setEnabled(view->currentIndex().isValid());
    QObject::connect(copy, &QAction::triggered, view, [view] { view->copySelection(); });
    menu->addSeparator();
    AddConversationActions(menu, parent, [this]() -> Result<Conversation> {
      return Conversation{currentSession ? currentSession->Title : std::string(), messages};
    });
    for (QAction* action : menu->actions().mid(2)) action->setEnabled(!messages.empty());
    menu->addSeparator();
    addSearch(menu);
  });
}

QWidget* ChatUI::buildToolbar(QWidget* window) {
  auto* bar = new QWidget;
  bar->setObjectName(QStringLiteral("toolbar"));
  bar->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  auto* layout = new QHBoxLayout(bar);
  layout->setContentsMargins(0, 0, 0, 0);

  auto* newSession = new QPushButton(QStringLiteral("New Session"));
  newSession->setObjectName(QStringLiteral("newSessionButton"));
  newSession->setAccessibleName(QStringLiteral("New Session"));
  QObject::connect(newSession, &QPushButton::clicked, replyContext_.get(), [this] {
    createNewSession();
    focusInput();
  });

  auto* versionLabel = PlainLabel(QStringLiteral("v%1").arg(QString::fromStdString(version)));
  versionLabel->setObjectName(QStringLiteral("versionLabel"));
  versionLabel->setAccessibleName(QStringLiteral("Version %1").arg(QString::fromStdString(version)));
  QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  mono.setBold(false);
  mono.setItalic(false);
  versionLabel->setFont(mono);

  // No settings screen belongs to this program; the button is there and does nothing.
  auto* settings = new QPushButton(QStringLiteral("Settings"));
  settings->setObjectName(QStringLiteral("settingsButton"));
  settings->setAccessibleName(QStringLiteral("Settings"));

  auto* about = new QPushButton(QStringLiteral("About"));
  about->setObjectName(QStringLiteral("aboutButton"));
  about->setAccessibleName(QStringLiteral("About"));
  QObject::connect(about, &QPushButton::clicked, replyContext_.get(), [this, parent = QPointer<QWidget>(window)] {
    if (parent != nullptr) ShowAbout(parent, version);
  });

  layout->addWidget(newSession);
  layout->addStretch(1);
  layout->addWidget(versionLabel);
  layout->addWidget(settings);
  layout->addWidget(about);
  return bar;
}

QWidget* ChatUI::buildSidebar() {
  // Read once: the list shows the sessions as they were when the workspace was built.
  std::vector<storage::Session> snapshot;
  if (auto listed = storage.ListSessions(kSessionListLimit)) snapshot = std::move(*listed);

  auto* list = new QListView;
  sessionList_ = list;
  list->setObjectName(QStringLiteral("sessionList"));
  list->setAccessibleName(QStringLiteral("Recent Sessions"));
  auto* model = new SessionListModel(std::move(snapshot), list);
  sessionModel_ = model;
  list->setModel(model);
  ShowToolTipsAsPlainText(list);
  list->setSelectionMode(QAbstractItemView::SingleSelection);
  list->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list->setUniformItemSizes(true);
  // Selection, not clicks: keyboard moves count, and giving the list focus (which sets a
  // current row without selecting it) does not open anything. A row that is selected
  // again after a deselection does not reopen its session either.
  QObject::connect(list->selectionModel(), &QItemSelectionModel::selectionChanged, replyContext_.get(),
                   [this, model](const QItemSelection& selected, const QItemSelection&) {
                     const QModelIndexList rows = selected.indexes();
                     if (rows.isEmpty() || rows.first().row() == sessionRowOpen_) return;
                     sessionRowOpen_ = rows.first().row();
                     loadSession(model->snapshot()[static_cast<std::size_t>(sessionRowOpen_)].ID);
                   });
  // A session opened with a click or Return is ready to type into. Arrow keys leave the
  // focus in the list, so the user can go on moving through the sessions.
  const auto toInput = [this](const QModelIndex& index) {
    if (index.isValid()) focusInput();
  };
  QObject::connect(list, &QListView::clicked, replyContext_.get(), toInput);
  QObject::connect(list, &QListView::activated, replyContext_.get(), toInput);
  return TitledColumn(QStringLiteral("Recent Sessions"), list);
}

QWidget* ChatUI::buildChatArea() {
  messageList = new MessageListView;
  messageList->setObjectName(QStringLiteral("messageList"));
  messageModel_ = new MessageListModel(messages, messageList);
  messageList->setModel(messageModel_);
  messageList->setAccessibleName(QStringLiteral("Messages"));
  WireMessageListAccessibility(messageList);
  QWidget* column = TitledColumn(QStringLiteral("Messages"), messageList);
  chatColumn_ = column;
  announcer_ = new ReplyAnnouncer(column);
  return column;
}

QWidget* ChatUI::buildInputArea() {
  inputEntry = new PasteGuardedPlainTextEdit;
  inputEntry->setObjectName(QStringLiteral("inputEntry"));
  inputEntry->setPlaceholderText(QStringLiteral("Type your message here..."));
  inputEntry->setLineWrapMode(QPlainTextEdit::NoWrap);
  inputEntry->setAccessibleName(QStringLiteral("Message"));
  // Tab and Shift+Tab move on instead of typing a tab; Return still makes a new line.
  inputEntry->setTabChangesFocus(true);
  // Three lines of text, plus room for the horizontal bar that unwrapped lines bring.
  const QFontMetrics fm(inputEntry->font());
  const int height = kInputRows * fm.lineSpacing() + 2 * static_cast<int>(inputEntry->document()->documentMargin()) +
                     2 * inputEntry->frameWidth() + inputEntry->horizontalScrollBar()->sizeHint().height();
  inputEntry->setMinimumHeight(height);
  inputEntry->setMaximumHeight(height);

  auto* send = new QPushButton(QStringLiteral("Send"));
  send->setObjectName(QStringLiteral("sendButton"));
  send->setAccessibleName(QStringLiteral("Send"));
  QObject::connect(send, &QPushButton::clicked, replyContext_.get(), [this] {
    sendMessage();
    focusInput();
  });

  auto* area = new QWidget;
  auto* layout = new QHBoxLayout(area);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(inputEntry, 1);
  layout->addWidget(send, 0);
  return area;
}

}  // namespace corvanta::chat
