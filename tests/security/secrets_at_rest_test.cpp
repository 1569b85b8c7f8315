// A whole first run of the shipped program (sign-in, key issuance, one chat exchange, close)
// against the stand-in service over HTTPS: afterwards neither the password nor the issued API
// key appears on standard error or in any file under HOME, the key file is private, and the
// sealed key opens to a real key.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "config/config.h"
#include "config/test_helpers.h"
#include "config/vault.h"
#include "dev_service.h"
#include "storage/sqlite_store.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/temp_home.h"

namespace corvanta::testing {
namespace {

using namespace std::chrono_literals;

// Files under `root` whose bytes contain `needle`.
std::vector<std::string> FilesHolding(const std::string& root, const std::string& needle) {
  std::vector<std::string> found;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    if (ReadFileOrEmpty(it->path().string()).find(needle) != std::string::npos) found.push_back(it->path().string());
  }
  return found;
}

TEST(SecretsAtRestTest, WholeRunLeavesNoSecretOutsideTheSealedKeyFile) {
  const std::string password = "Pw-7f3a9c+secret&= 密码";
  const std::string email = "someone@corvanta.test";
  ScopedUmask mask(022);

  const TempDir stateDir;
  devservice::ServiceOptions options;
  options.stateDir = stateDir.path();
  options.email = email;
  options.password = password;
  auto service = devservice::DevService::Start(options);
  ASSERT_TRUE(service) << service.error().message();

  TempHome home;
  // A first run, pointed at the stand-in; no key yet, so the program opens on the sign-in screen.
  const std::string dataDir = home.dataDir();
  std::filesystem::create_directories(dataDir);
  ::chmod(dataDir.c_str(), 0700);
  WriteFileOrFail(dataDir + "/config.json",
                  R"({"api_base_url": ")" + (*service)->baseURL() + R"(", "data_dir": ")" + dataDir + R"("})");

  SpawnedProgram program(
      CORVANTA_SIGN_IN_AND_CHAT_DRIVER,
      ProgramEnvironment(home.path(), {"SSL_CERT_FILE=" + (*service)->caFile(), "CORVANTA_TEST_EMAIL=" + email,
                                       "CORVANTA_TEST_PASSWORD=" + password}));
  ASSERT_TRUE(program.started());
  const auto outcome = program.Wait(180s);
  (*service)->Stop();
  ASSERT_TRUE(outcome.has_value()) << "the program did not end";
  ASSERT_TRUE(outcome->CleanExit()) << outcome->Describe();

  const auto key = config::loadEncryptedAPIKey();
  ASSERT_TRUE(key) << key.error().message();
  ASSERT_TRUE(key->starts_with("sk-")) << "the run stored a real key";
  {
    // And the chat exchange with that key took place.
    auto store = storage::NewSQLiteStore(dataDir);
    ASSERT_TRUE(store) << store.error().message();
    auto sessions = (*store)->ListSessions(-1);
    ASSERT_TRUE(sessions && sessions->size() == 1u);
    auto session = (*store)->GetSession(sessions->front().ID);
    ASSERT_TRUE(session && session->Messages.size() == 2u);
    EXPECT_EQ(session->Messages[1].Role, "assistant");
    EXPECT_FALSE(session->Messages[1].Content.starts_with("Error: ")) << session->Messages[1].Content;
    EXPECT_TRUE((*store)->Close());
  }

  for (const std::string& secret : {password, *key}) {
    EXPECT_EQ(outcome->report.find(secret), std::string::npos) << "a secret on standard error:\n" << outcome->report;
    EXPECT_EQ(FilesHolding(home.path(), secret), std::vector<std::string>{});
  }
  // The files the program made are private even under a permissive umask. (The data folder
  // held config.json before the run; that the vault makes it 0700 is a config test.)
  EXPECT_EQ(ModeOf(config::getEncryptedKeyPath()), 0600);
  EXPECT_EQ(ModeOf(dataDir + "/corvanta.db"), 0600);
}

}  // namespace
}  // namespace corvanta::testing
