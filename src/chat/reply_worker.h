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

// What a send hands to its reply worker: copies only, nothing shared with the workspace. The
// conversation goes as the request body, already encoded: one copy of the history rather than
// a copy of every message and then the body made from it.
struct ReplyJob {
  std::string baseURL;
  std::string apiKey;
  std::string body;
};

// The job for a call with `history` (the conversation so far, oldest first).
[[nodiscard]] ReplyJob NewReplyJob(std::string baseURL, std::string apiKey,
                                   const std::vector<storage::Message>& history);

// The text shown for a finished call: "Error: <message>", else the first choice's content
// (empty included), else "No response from API".
[[nodiscard]] std::string ChooseReplyText(const Result<api::ChatResponse>& response);

// What a worker hands back: the reply text, and whether the call itself failed (the text is
// then "Error: …"). Only the worker knows the second: an answer may begin with "Error: " too.
struct Reply {
  std::string text;
  bool failed = false;
};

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

// Starts a detached worker that makes the chat call for `job` and hands the reply to `apply`
// on the UI thread.
void StartReplyWorker(ReplyJob job, std::shared_ptr<ReplyHandoff> handoff, std::function<void(Reply reply)> apply);

}  // namespace corvanta::chat
