// The workspace's widgets: toolbar, session list, message list and input.
#include "chat/chat_ui.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextDocument>
#include <QVBoxLayout>

#include "chat/message_list_model.h"
#include "chat/message_list_view.h"
#include "chat/reply_worker.h"
#include "chat/session_list_model.h"
#include "chat/workspace_splitter.h"

namespace corvanta::chat {
namespace {

constexpr double kSidebarShare = 0.2;
constexpr int kSessionListLimit = 50;
constexpr int kInputRows = 3;

QLabel* PlainLabel(const QString& text) {
  auto* label = new QLabel(text);
  label->setTextFormat(Qt::PlainText);
  return label;
}

// A column with a title label above `body`, which takes the rest of the height.
QWidget* TitledColumn(const QString& title, QWidget* body) {
  auto* column = new QWidget;
  auto* layout = new QVBoxLayout(column);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(PlainLabel(title));
  layout->addWidget(body, 1);
  return column;
}

void ShowAbout(QWidget* parent, const std::string& version) {
  auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("About"),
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
  // The widgets' callbacks point at this record, so they go with it.
  delete root_.data();
}

std::unique_ptr<ChatUI> NewChatUI(config::Config& config, storage::SQLiteStore& storage, std::string version) {
  return std::make_unique<ChatUI>(config, storage, std::move(version));
}

QWidget* ChatUI::BuildUI(QWidget* window) {
  auto* root = new QWidget;
  root_ = root;
  QObject::connect(root, &QObject::destroyed, replyContext_.get(), [this] {
    messageList = nullptr;
    messageModel_ = nullptr;
    inputEntry = nullptr;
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
  // The user types next: the window that takes the workspace gives the keyboard to the input.
  inputEntry->setFocus(Qt::OtherFocusReason);
  return root;
}

QWidget* ChatUI::buildToolbar(QWidget* window) {
  auto* bar = new QWidget;
  bar->setObjectName(QStringLiteral("toolbar"));
  bar->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  auto* layout = new QHBoxLayout(bar);
  layout->setContentsMargins(0, 0, 0, 0);

  auto* newSession = new QPushButton(QStringLiteral("New Session"));
  newSession->setObjectName(QStringLiteral("newSessionButton"));
  QObject::connect(newSession, &QPushButton::clicked, replyContext_.get(), [this] { createNewSession(); });

  auto* versionLabel = PlainLabel(QStringLiteral("v%1").arg(QString::fromStdString(version)));
  versionLabel->setObjectName(QStringLiteral("versionLabel"));
  QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  mono.setBold(false);
  mono.setItalic(false);
  versionLabel->setFont(mono);

  // No settings screen belongs to this program; the button is there and does nothing.
  auto* settings = new QPushButton(QStringLiteral("Settings"));
  settings->setObjectName(QStringLiteral("settingsButton"));

  auto* about = new QPushButton(QStringLiteral("About"));
  about->setObjectName(QStringLiteral("aboutButton"));
  QObject::connect(about, &QPushButton::clicked, replyContext_.get(),
                   [this, parent = QPointer<QWidget>(window)] {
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
  list->setObjectName(QStringLiteral("sessionList"));
  auto* model = new SessionListModel(std::move(snapshot), list);
  list->setModel(model);
  list->setSelectionMode(QAbstractItemView::SingleSelection);
  list->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list->setUniformItemSizes(true);
  // Selection, not clicks: keyboard moves count, and giving the list focus (which sets a
  // current row without selecting it) does not open anything. A row that is selected
  // again after a deselection does not reopen its session either.
  QObject::connect(list->selectionModel(), &QItemSelectionModel::selectionChanged, replyContext_.get(),
                   [this, model, selectedRow = -1](const QItemSelection& selected, const QItemSelection&) mutable {
                     const QModelIndexList rows = selected.indexes();
                     if (rows.isEmpty() || rows.first().row() == selectedRow) return;
                     selectedRow = rows.first().row();
                     loadSession(model->snapshot()[static_cast<std::size_t>(selectedRow)].ID);
                   });
  return TitledColumn(QStringLiteral("Recent Sessions"), list);
}

QWidget* ChatUI::buildChatArea() {
  messageList = new MessageListView;
  messageList->setObjectName(QStringLiteral("messageList"));
  messageModel_ = new MessageListModel(messages, messageList);
  messageList->setModel(messageModel_);
  return TitledColumn(QStringLiteral("Messages"), messageList);
}

QWidget* ChatUI::buildInputArea() {
  inputEntry = new QPlainTextEdit;
  inputEntry->setObjectName(QStringLiteral("inputEntry"));
  inputEntry->setPlaceholderText(QStringLiteral("Type your message here..."));
  inputEntry->setLineWrapMode(QPlainTextEdit::NoWrap);
  // Three lines of text, plus room for the horizontal bar that unwrapped lines bring.
  const QFontMetrics fm(inputEntry->font());
  const int height = kInputRows * fm.lineSpacing() + 2 * static_cast<int>(inputEntry->document()->documentMargin()) +
                     2 * inputEntry->frameWidth() + inputEntry->horizontalScrollBar()->sizeHint().height();
  inputEntry->setMinimumHeight(height);
  inputEntry->setMaximumHeight(height);

  auto* send = new QPushButton(QStringLiteral("Send"));
  send->setObjectName(QStringLiteral("sendButton"));
  QObject::connect(send, &QPushButton::clicked, replyContext_.get(), [this] { sendMessage(); });

  auto* area = new QWidget;
  auto* layout = new QHBoxLayout(area);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(inputEntry, 1);
  layout->addWidget(send, 0);
  return area;
}

}  // namespace corvanta::chat
