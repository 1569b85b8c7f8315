#pragma once

#include <string>
#include <vector>

#include "chat_server.h"
#include "support/event_loop.h"
#include "support/workspace_harness.h"

namespace corvanta::testing {

// A whole workspace in a shown main window, with the chat endpoint played by a loopback
// server.
class WorkspaceTest : public WorkspaceHarness {
 protected:
  void SetUp() override {
    WorkspaceHarness::SetUp();
    config.APIBaseURL = server.baseURL();
    config.APIKey = "test-key";
  }

  // Sessions as stored, newest update first.
  std::vector<storage::Session> storedSessions() {
    auto listed = store->ListSessions(-1);
    EXPECT_TRUE(listed.has_value());
    return listed ? *listed : std::vector<storage::Session>{};
  }

  std::vector<storage::Message> storedMessages(const std::string& sessionID) {
    auto got = store->GetMessages(sessionID);
    EXPECT_TRUE(got.has_value());
    return got ? *got : std::vector<storage::Message>{};
  }

  ChatServer server;
};

}  // namespace corvanta::testing
