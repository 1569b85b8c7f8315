#pragma once

class QAccessibleInterface;
class QObject;
class QString;

namespace corvanta::chat {

class MessageListView;

// Makes the message list visible to assistive technology. MessageListView derives from
// QAbstractItemView, which Qt's own factory does not map, so without this a screen reader
// finds an empty scroll area. Installs the factory once per process; call it before the
// first MessageListView is created.
void InstallChatAccessibility();

// The factory itself: a list interface for a MessageListView, a notification interface for
// a ReplyAnnouncer, else null.
QAccessibleInterface* ChatAccessibleFactory(const QString& className, QObject* object);

// Sends the events a QListView sends and QAbstractItemView does not: the current row
// (focus), selection added and removed, and the rows in view changing as the list scrolls.
// (QAbstractItemView itself reports inserted and removed rows and model resets.) Also tells
// assistive technology when a row's mark line, its accessible description, changes. Call once
// the view has its model.
void WireMessageListAccessibility(MessageListView* view);

// Whether replies are on their way for the conversation in `view`: reported as the list's busy
// state, with a state change event when it flips. Nothing is drawn and nothing runs for it.
void SetMessageListBusy(MessageListView* view, bool busy);

}  // namespace corvanta::chat
