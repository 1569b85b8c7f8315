// The configuration file, the key file and the database replaced by something that is not what
// it seems: a symbolic link (to a file elsewhere, to /dev/zero, to nothing), a FIFO, a folder, a
// file far too large, a file of another user. Each is refused at once through the usual path
// and wording, never blocks, never makes the process read without end, and nothing outside the
// data folder is read or written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/file_io.h"
#include "config/config.h"
#include "config/vault.h"
#include "storage/sqlite_store.h"
#include "support/temp_home.h"

namespace corvanta::testing {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kOtherUser = 65534;  // "nobody"

enum class Kind { kLinkToFile, kLinkToDevZero, kDanglingLink, kFIFO, kFolder, kOversized, kOtherUsersFile };

struct KindRow {
  const char* name;
  Kind kind;
  std::string refusal;  // the cause, "<path>" for the file's path; empty: the file is used
};

const std::vector<KindRow>& Kinds() {
  static const std::vector<KindRow> rows = {
      {"symbolic link to a file", Kind::kLinkToFile, "open <path>: Too many levels of symbolic links"},
      {"symbolic link to /dev/zero", Kind::kLinkToDevZero, "open <path>: Too many levels of symbolic links"},
      {"dangling symbolic link", Kind::kDanglingLink, "open <path>: Too many levels of symbolic links"},
      {"FIFO", Kind::kFIFO, "open <path>: not a regular file"},
      {"folder", Kind::kFolder, "open <path>: Is a directory"},
      {"oversized file", Kind::kOversized, "read <path>: File too large"},
      {"another user's file", Kind::kOtherUsersFile, "open <path>: owned by another user"},
  };
  return rows;
}

std::string WithPath(std::string text, const std::string& path) {
  const std::size_t at = text.find("<path>");
  if (at != std::string::npos) text.replace(at, 6, path);
  return text;
}

// A file outside the data folder, where a link may point.
struct Outside {
  std::string path;
  std::string content;
};

// Puts `kind` at `path`; `good` is what a proper file there would hold. False (with the reason in
// `skip`) when this machine cannot make it.
bool Make(Kind kind, const std::string& path, const std::string& good, const Outside& outside, std::string& skip) {
  switch (kind) {
    case Kind::kLinkToFile:
      return ::symlink(outside.path.c_str(), path.c_str()) == 0;
    case Kind::kLinkToDevZero:
      return ::symlink("/dev/zero", path.c_str()) == 0;
    case Kind::kDanglingLink:
      return ::symlink((outside.path + ".missing").c_str(), path.c_str()) == 0;
    case Kind::kFIFO:
      return ::mkfifo(path.c_str(), 0600) == 0;
    case Kind::kFolder:
      return ::mkdir(path.c_str(), 0700) == 0;
    case Kind::kOversized: {
      // A real file with good content, made one byte larger than any file of ours may be.
      WriteFileOrFail(path, good);
      return ::truncate(path.c_str(), static_cast<off_t>(kMaxOwnFileSize) + 1) == 0;
    }
    case Kind::kOtherUsersFile:
      WriteFileOrFail(path, good);
      if (::chown(path.c_str(), kOtherUser, kOtherUser) != 0) {
        skip = "cannot give a file to another user here (not root)";
        return false;
      }
      return true;
  }
  return false;
}

// What the path holds, to see that a refused file is left exactly as it was.
std::string Describe(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return "nothing";
  if (S_ISLNK(st.st_mode)) return "link to " + fs::read_symlink(path).string();
  if (S_ISFIFO(st.st_mode)) return "FIFO";
  if (S_ISDIR(st.st_mode)) return "folder";
  std::string d = "file of " + std::to_string(st.st_size) + " bytes, user " + std::to_string(st.st_uid);
  if (st.st_size < 4096) d += ": " + ReadFileOrEmpty(path);
  return d;
}

// One of the three files: how a good one is made, what start-up makes of it, and how the
// program writes it.
struct FileRow {
  const char* name;
  std::function<std::string()> path;
  std::function<std::string()> good;
  std::function<std::string()> read;                           // start-up reading the file
  std::function<std::string(const std::string&)> readRefused;  // ... given the cause of a refusal
  std::string readUsed;                                        // ... when the file is used
  bool sizeBounded;                                            // read whole, so bounded in size
  std::function<std::string()> write;                          // "ok" or the error; none: never written
  std::function<std::string(const std::string&)> writeRefused;
};

std::string Outcome(const Status& st) { return st ? "ok" : st.error().message(); }

std::string SealedKey(const std::string& key) {
  if (!config::saveEncryptedAPIKey(key)) return {};
  std::string sealed = ReadFileOrEmpty(config::getEncryptedKeyPath());
  ::unlink(config::getEncryptedKeyPath().c_str());
  return sealed;
}

std::string DatabaseWithOneSession() {
  const std::string scratch = std::string(std::getenv("HOME")) + "/scratch";
  fs::create_directories(scratch);
  auto store = storage::NewSQLiteStore(scratch);
  if (!store) return {};
  const ZonedTime now = NowLocal();
  if (!(*store)->CreateSession(storage::Session{"s1", "chat", "kept", now, now, {}, storage::Metadata{}})) return {};
  if (!(*store)->Close()) return {};
  return ReadFileOrEmpty(scratch + "/corvanta.db");
}

// Paths follow HOME, read when each function runs.
std::vector<FileRow> Files() {
  return {
      {"config.json", config::getConfigPath, [] { return std::string(R"({"theme":"linked"})"); },
       [] {
         auto loaded = config::LoadConfig();
         return loaded ? "theme " + loaded->Theme : loaded.error().message();
       },
       [](const std::string& cause) { return "failed to read config: " + cause; }, "theme linked", true,
       [] {
         config::Config c = config::DefaultConfig();
         return Outcome(c.Save());
       },
       [](const std::string& cause) { return "failed to write config: " + cause; }},
      {"config.enc", config::getEncryptedKeyPath, [] { return SealedKey("sk-linked"); },
       [] {
         WriteFileOrFail(config::getConfigPath(), "{}");
         auto loaded = config::LoadConfig();
         auto key = config::loadEncryptedAPIKey();
         return (loaded ? "start-up key \"" + loaded->APIKey + "\"" : loaded.error().message()) + "; " +
                (key ? "key " + *key : key.error().message());
       },
       [](const std::string& cause) { return "start-up key \"\"; " + cause; },
       "start-up key \"sk-linked\"; key sk-linked", true, [] { return Outcome(config::saveEncryptedAPIKey("sk-new")); },
       [](const std::string& cause) { return cause; }},
      {"corvanta.db", [] { return config::getDefaultDataDir() + "/corvanta.db"; }, DatabaseWithOneSession,
       [] {
         auto store = storage::NewSQLiteStore(config::getDefaultDataDir());
         if (!store) {
           return store.error().message() +
                  (store.error().Is(ErrorDomain::kSQLite, SQLITE_CANTOPEN) ? "" : " (not SQLITE_CANTOPEN)");
         }
         auto session = (*store)->GetSession("s1");
         (void)(*store)->Close();
         return session ? "session " + session->Title : session.error().message();
       },
       [](const std::string& cause) { return "unable to open database file: " + cause; }, "session kept",
       // SQLite reads the database by pages, never whole: its size is no danger and not bounded.
       false, nullptr, nullptr},
  };
}

TEST(OwnFilesTest, FilesThatAreNotWhatTheySeemAreRefused) {
  std::vector<std::string> skipped;
  for (const KindRow& kind : Kinds()) {
    for (const FileRow& file : Files()) {
      SCOPED_TRACE(std::string(file.name) + " as " + kind.name);
      TempHome home;
      (void)config::DefaultConfig();
      const std::string path = file.path();
      const std::string good = file.good();
      ASSERT_FALSE(good.empty());
      const Outside outside{home.path() + "/outside-" + file.name, good};
      WriteFileOrFail(outside.path, outside.content);
      ASSERT_EQ(::chmod(outside.path.c_str(), 0644), 0);

      std::string skip;
      if (!Make(kind.kind, path, good, outside, skip)) {
        ASSERT_FALSE(skip.empty()) << "cannot make it: " << std::strerror(errno);
        skipped.push_back(std::string(file.name) + " as " + kind.name + ": " + skip);
        continue;
      }
      const std::string before = Describe(path);

      const bool used = kind.kind == Kind::kOversized && !file.sizeBounded;
      EXPECT_EQ(file.read(), used ? file.readUsed : WithPath(file.readRefused(kind.refusal), path));
      if (file.write) {
        // A file too large to read is still the user's own regular file, and is rewritten in place.
        if (kind.kind == Kind::kOversized) {
          EXPECT_EQ(file.write(), "ok");
        } else {
          EXPECT_EQ(file.write(), WithPath(file.writeRefused(kind.refusal), path));
          EXPECT_EQ(Describe(path), before) << "a refused file is left as it was";
        }
      } else if (!used) {
        EXPECT_EQ(Describe(path), before) << "a refused file is left as it was";
      }
      // Nothing outside the data folder was touched.
      EXPECT_EQ(ReadFileOrEmpty(outside.path), outside.content);
      struct stat st {};
      ASSERT_EQ(::stat(outside.path.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0644u);
      EXPECT_FALSE(fs::exists(fs::symlink_status(outside.path + ".missing")));
    }
  }
  for (const std::string& s : skipped) std::printf("skipped: %s\n", s.c_str());
}

}  // namespace
}  // namespace corvanta::testing
