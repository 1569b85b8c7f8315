#include "chat/reply_worker.h"

#include <QMetaObject>
#include <QObject>
#include <exception>
#include <system_error>
#include <thread>
#include <utility>

#include "api/chat_client.h"

namespace corvanta::chat {
namespace {

// Always this model: it is not a setting.
constexpr const char* kModel = "gpt-4";

Reply RunJob(ReplyJob job) {
  try {
    const Result<api::ChatResponse> response =
        api::PostChatRequest(std::move(job.baseURL), std::move(job.apiKey), std::move(job.body));
    return Reply{ChooseReplyText(response), !response.has_value()};
  } catch (const std::exception& e) {
    // Nothing below is meant to throw; if it does, the user still gets an answer.
    return Reply{std::string("Error: ") + e.what(), true};
  }
}

}  // namespace

ReplyJob NewReplyJob(std::string baseURL, std::string apiKey, const std::vector<storage::Message>& history) {
  return ReplyJob{std::move(baseURL), std::move(apiKey), api::EncodeChatBody(kModel, history)};
}

std::string ChooseReplyText(const Result<api::ChatResponse>& response) {
  if (!response) return "Error: " + response.error().message();
  if (!response->Choices.empty()) return response->Choices.front().Message.Content;
  return "No response from API";
}

void ReplyHandoff::Detach() {
  std::lock_guard lock(mutex_);
  context_ = nullptr;
}

void ReplyHandoff::Post(std::function<void()> fn) {
  // Held across invokeMethod, so once Detach() returns no worker can still be posting to the
  // context.
  std::lock_guard lock(mutex_);
  if (context_ == nullptr) return;
  QMetaObject::invokeMethod(context_, std::move(fn), Qt::QueuedConnection);
}

void StartReplyWorker(ReplyJob job, std::shared_ptr<ReplyHandoff> handoff, std::function<void(Reply reply)> apply) {
  auto work = [job = std::move(job), handoff, apply]() mutable {
    Reply reply = RunJob(std::move(job));
    handoff->Post([apply = std::move(apply), reply = std::move(reply)]() mutable { apply(std::move(reply)); });
  };
  try {
    std::thread(std::move(work)).detach();
  } catch (const std::system_error& e) {
    // No thread to be had: answer at once, through the same queue as every other reply.
    handoff->Post([apply = std::move(apply), reply = Reply{std::string("Error: ") + e.what(), true}]() mutable {
      apply(std::move(reply));
    });
  }
}

}  // namespace corvanta::chat
