#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "api/chat_types.h"
#include "common/error.h"
#include "storage/sqlite_store.h"

class QObject;

namespace corvanta::chat {

// Request bodies kept for the next sends. A conversation's body is written afresh for every
// send and grows by a message or two each time: writing it into the storage of an earlier
// one spares the allocator a new block of that size per send, and the hole each old one
// would leave in the heap. Keeps at most two (replies may overlap). Any thread.
class BodyBuffers {
 public:
  // An empty string, with the storage of a kept one when there is one.
  [[nodiscard]] std::string Take();
  void Give(std::string buffer);

 private:
  std::mutex mutex_;
  std::vector<std::string> kept_;
};

// What a send hands to its reply worker: copies only, nothing shared with the workspace but
// the buffers the body's storage goes back to. The conversation goes as the request body,
// already encoded: one copy of the history rather than a copy of every message and then the
// body made from it.
struct ReplyJob {
  std::string baseURL;
  std::string apiKey;
  std::string body;
  std::shared_ptr<BodyBuffers> buffers;  // where `body` goes once sent; may be null
};

// The job for a call with `history` (the conversation so far, oldest first), its body written
// into storage from `buffers` (when not null).
[[nodiscard]] ReplyJob NewReplyJob(std::string baseURL, std::string apiKey,
                                   const std::vector<storage::Message>& history,
                                   std::shared_ptr<BodyBuffers> buffers = nullptr);

// The text shown for a finished call: "Error: <message>", else the first choice's content
// (empty included), else "No response from API".
[[nodiscard]] std::string ChooseReplyText(const Result<api::ChatResponse>& response);

// The way back from workers to the UI thread. Workers may outlive the workspace (they are
// never cancelled), so they post through this shared handle, which the workspace cuts
// before its context object goes away; a reply finishing after that is dropped instead of
// being posted to a destroyed object.
class ReplyHandoff {
 public:
  explicit ReplyHandoff(QObject* context) : context_(context) {}

  // UI thread, before the context is destroyed.
  void Detach();
  // Any thread: runs `fn` on the context's thread, queued behind earlier posts, so replies
  // are applied one at a time in the order they arrive.
  void Post(std::function<void()> fn);

 private:
  std::mutex mutex_;
  QObject* context_;
};

// Starts a detached worker that makes the chat call for `job` and hands the reply text to
// `apply` on the UI thread.
void StartReplyWorker(ReplyJob job, std::shared_ptr<ReplyHandoff> handoff,
                      std::function<void(std::string replyText)> apply);

}  // namespace corvanta::chat
