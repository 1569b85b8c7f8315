#include "app/sign_in_screen.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFont>
#include <QGridLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <initializer_list>
#include <utility>

#include "app/dialogs.h"
#include "app/main_window.h"
#include "app/sign_in_worker.h"

namespace corvanta::app {
namespace {

constexpr std::chrono::seconds kWorkerGrace{5};

QString ToQString(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

QLabel* MakeLabel(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  // An empty label still takes one line, as blank lines between the texts.
  label->setMinimumHeight(label->fontMetrics().height());
  return label;
}

// An eye, open or struck through, for the password's show/hide control. Drawn here because
// icon themes are not available everywhere.
QIcon EyeIcon(bool struck) {
  const QString themeName = struck ? QStringLiteral("view-conceal-symbolic") : QStringLiteral("view-reveal-symbolic");
  if (QIcon::hasThemeIcon(themeName)) return QIcon::fromTheme(themeName);
  QPixmap pixmap(32, 32);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(96, 96, 96), 2.5));
  QPainterPath lid;
  lid.moveTo(3, 16);
  lid.quadTo(16, 2, 29, 16);
  lid.quadTo(16, 30, 3, 16);
  p.drawPath(lid);
  p.setBrush(QColor(96, 96, 96));
  p.drawEllipse(QPointF(16, 16), 4.5, 4.5);
  if (struck) p.drawLine(QPointF(6, 27), QPointF(26, 5));
  return QIcon(pixmap);
}

}  // namespace

QKeySequence PasswordToggleShortcut() { return QKeySequence(Qt::ALT | Qt::Key_S); }

std::string TimeoutMessage(std::chrono::seconds limit) {
  const auto n = limit.count();
  return "sign-in timed out after " + std::to_string(n) + (n == 1 ? " second" : " seconds");
}

SignInScreen::SignInScreen(MainWindow& window, config::Config& config, storage::SQLiteStore& store)
    : window_(window), config_(config), store_(store) {
  setObjectName(QStringLiteral("signInScreen"));

  auto* column = new QWidget(this);
  column->setObjectName(QStringLiteral("signInColumn"));
  column_ = column;
  auto* layout = new QVBoxLayout(column);
  layout->setContentsMargins(0, 0, 0, 0);

  // Widgets are made in the order they are shown: a screen reader walks the column's children
  // in the order they were made, so the greeting and the instruction come before the entries.
  QLabel* topBlank = MakeLabel(QString(), column);
  QLabel* welcome = MakeLabel(QStringLiteral("Welcome to Corvanta Chat"), column);
  QFont bold = welcome->font();
  bold.setBold(true);
  welcome->setFont(bold);
  QLabel* welcomeBlank = MakeLabel(QString(), column);
  QLabel* instruction = MakeLabel(QStringLiteral("Please login with your account"), column);
  QLabel* instructionBlank = MakeLabel(QString(), column);

  email_ = new QLineEdit(column);
  email_->setObjectName(QStringLiteral("emailEntry"));
  email_->setPlaceholderText(QStringLiteral("Email"));
  // A placeholder is not a name: screen readers need one of their own.
  email_->setAccessibleName(QStringLiteral("Email"));

  password_ = new QLineEdit(column);
  password_->setObjectName(QStringLiteral("passwordEntry"));
  password_->setPlaceholderText(QStringLiteral("Password"));
  password_->setAccessibleName(QStringLiteral("Password"));
  password_->setEchoMode(QLineEdit::Password);

  // The show/hide control sits at the entry's trailing edge, as the toolkit's own entry
  // controls do, but is a real button: in the tab chain after the entry, operable with Space
  // or its shortcut, and saying its state.
  passwordToggle_ = new QToolButton(password_);
  passwordToggle_->setObjectName(QStringLiteral("passwordToggle"));
  passwordToggle_->setCheckable(true);
  passwordToggle_->setAutoRaise(true);
  passwordToggle_->setFocusPolicy(Qt::TabFocus);  // a click leaves the focus in the entry
  passwordToggle_->setCursor(Qt::ArrowCursor);
  passwordToggle_->setShortcut(PasswordToggleShortcut());
  passwordToggle_->setAccessibleName(QStringLiteral("Show password"));
  connect(passwordToggle_, &QToolButton::toggled, this, &SignInScreen::setPasswordVisible);
  setPasswordVisible(false);
  password_->installEventFilter(this);

  loginButton_ = new QPushButton(QStringLiteral("Login"), column);
  loginButton_->setObjectName(QStringLiteral("loginButton"));
  loginButton_->setAccessibleName(QStringLiteral("Login"));
  // Return in an entry must not press it.
  loginButton_->setAutoDefault(false);
  loginButton_->setDefault(false);
  connect(loginButton_, &QPushButton::clicked, this, &SignInScreen::login);

  setTabOrder(email_, password_);
  setTabOrder(password_, passwordToggle_);
  setTabOrder(passwordToggle_, loginButton_);

  for (QWidget* w : std::initializer_list<QWidget*>{topBlank, welcome, welcomeBlank, instruction, instructionBlank,
                                                    email_, password_, loginButton_}) {
    w->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    layout->addWidget(w);
  }
  column->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);

  // The column keeps its natural size and stays in the middle as the window changes size.
  auto* outer = new QGridLayout(this);
  outer->addWidget(column, 0, 0, Qt::AlignCenter);

  timer_ = new QTimer(this);
  timer_->setSingleShot(true);
  connect(timer_, &QTimer::timeout, this, &SignInScreen::timeOut);
  connect(&window_, &MainWindow::closing, this, &SignInScreen::abandonAttempt);
}

SignInScreen::~SignInScreen() {
  if (progress_) progress_->dismiss();
}

void SignInScreen::focusEmailEntry() { email_->setFocus(Qt::OtherFocusReason); }

bool SignInScreen::eventFilter(QObject* watched, QEvent* event) {
  if (watched == password_ && event->type() == QEvent::Resize) placePasswordToggle();
  return QWidget::eventFilter(watched, event);
}

void SignInScreen::placePasswordToggle() {
  const int side = password_->height() - 4;
  passwordToggle_->setFixedSize(side, side);
  passwordToggle_->setIconSize(QSize(side - 6, side - 6));
  passwordToggle_->move(password_->width() - side - 2, 2);
  password_->setTextMargins(0, 0, side, 0);
}

void SignInScreen::setPasswordVisible(bool visible) {
  password_->setEchoMode(visible ? QLineEdit::Normal : QLineEdit::Password);
  passwordToggle_->setIcon(EyeIcon(visible));
  const QString key = PasswordToggleShortcut().toString(QKeySequence::NativeText);
  passwordToggle_->setToolTip(
      (visible ? QStringLiteral("Hide password (%1)") : QStringLiteral("Show password (%1)")).arg(key));
  // The name says what the button does when pressed in, the checked state whether it is.
  passwordToggle_->setAccessibleDescription(visible ? QStringLiteral("The password is shown")
                                                    : QStringLiteral("The password is hidden"));
}

void SignInScreen::login() {
  // Taken exactly as typed: blanks count and are sent.
  const QString email = email_->text();
  const QString password = password_->text();
  if (email.isEmpty() || password.isEmpty()) {
    // Where the keyboard goes back to once the dialog is closed.
    focusEmailEntry();
    OpenInformationDialog(&window_, QStringLiteral("Error"), QStringLiteral("Please enter email and password"));
    return;
  }
  if (runningAttempt_ != 0) return;  // the modal progress dialog normally prevents this

  const std::uint64_t attempt = ++lastAttempt_;
  // The worker's own deadline falls a little after the screen's, so the user always gets the
  // screen's time-out message; the worker then ends on its own instead of waiting forever.
  SignInRequest request{email.toStdString(), SecretString(password), config_.APIBaseURL,
                        std::chrono::steady_clock::now() + timeLimit_ + kWorkerGrace};
  // The worker may finish after this screen is gone (window closed, attempt timed out); the
  // application object outlives both, so the outcome is posted there and finds the screen, if
  // any, through a guarded pointer.
  QPointer<SignInScreen> self(this);
  QObject* app = QCoreApplication::instance();
  Status started = StartSignInWorker(std::move(request), [self, app, attempt](Result<std::string> outcome) {
    QMetaObject::invokeMethod(
        app,
        [self, attempt, outcome = std::move(outcome)]() mutable {
          if (self) self->finishAttempt(attempt, std::move(outcome));
        },
        Qt::QueuedConnection);
  });
  if (!started) {
    focusEmailEntry();
    OpenFailureDialog(&window_, ToQString(started.error().message()));
    return;
  }
  runningAttempt_ = attempt;
  // Nothing on the screen can be used while the attempt runs; the window itself can still be
  // closed, which ends the program and abandons the attempt.
  column_->setEnabled(false);
  progress_ = new ProgressDialog(&window_);
  progress_->show();
  timer_->start(timeLimit_);
}

void SignInScreen::endAttempt() {
  runningAttempt_ = 0;
  timer_->stop();
  if (progress_) progress_->dismiss();
  column_->setEnabled(true);
}

void SignInScreen::abandonAttempt() {
  if (runningAttempt_ != 0) endAttempt();
}

void SignInScreen::timeOut() {
  if (runningAttempt_ == 0) return;
  endAttempt();
  focusEmailEntry();
  OpenFailureDialog(&window_, ToQString(TimeoutMessage(timeLimit_)));
}

void SignInScreen::finishAttempt(std::uint64_t attempt, Result<std::string> outcome) {
  if (attempt != runningAttempt_) {
    Q_EMIT staleOutcomeDropped();
    return;
  }
  endAttempt();
  if (!outcome) {
    focusEmailEntry();
    OpenFailureDialog(&window_, ToQString(outcome.error().message()));
    return;
  }
  if (Status saved = config_.SetAPIKey(std::move(*outcome)); !saved) {
    focusEmailEntry();
    OpenFailureDialog(&window_, ToQString(saved.error().message()));
    return;
  }
  // Replaces this screen; nothing of it is used afterwards.
  showMainInterface(window_, config_, store_);
}

}  // namespace corvanta::app
