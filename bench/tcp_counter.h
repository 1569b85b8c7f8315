#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Observers for the transport benchmark that do not rely on the code they observe.
namespace corvanta::bench {

// A loopback TCP relay in front of a server: every connection a client makes to port() is
// forwarded to the target and counted. With TLS end to end through it, each connection is
// one TLS handshake.
class ConnectionCounter {
 public:
  explicit ConnectionCounter(int targetPort);
  ~ConnectionCounter();
  ConnectionCounter(const ConnectionCounter&) = delete;
  ConnectionCounter& operator=(const ConnectionCounter&) = delete;

  [[nodiscard]] int port() const { return port_; }
  [[nodiscard]] int connections() const { return connections_.load(); }

 private:
  void AcceptLoop();
  static void Relay(int client, int server);

  int targetPort_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<int> connections_ = 0;
  std::atomic<bool> stopping_ = false;
  std::thread acceptor_;
  std::mutex mu_;
  std::vector<int> sockets_;
  std::vector<std::thread> relays_;
};

// Counts how often a file is opened, by anyone in any way (inotify).
class FileOpenCounter {
 public:
  explicit FileOpenCounter(const std::string& path);
  ~FileOpenCounter();
  FileOpenCounter(const FileOpenCounter&) = delete;
  FileOpenCounter& operator=(const FileOpenCounter&) = delete;

  // Opens seen since construction.
  [[nodiscard]] int opens();

 private:
  int fd_ = -1;
  int opens_ = 0;
};

}  // namespace corvanta::bench
