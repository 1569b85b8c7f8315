#pragma once

#include <sqlite3.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "common/local_time.h"

namespace corvanta::testing {

// A plain read-write connection to a database file, beside the program's own, for setting up
// rows the program would never write (odd times, other tools' work) and for looking at what it
// did write. Failures fail the current test.
class RawDB {
 public:
  explicit RawDB(const std::string& path);
  ~RawDB();
  RawDB(const RawDB&) = delete;
  RawDB& operator=(const RawDB&) = delete;

  // Runs a script.
  void Exec(const std::string& sql);
  // Every row of a query, each column as text ("<NULL>" for NULL).
  std::vector<std::vector<std::string>> Rows(const std::string& sql);
  // The first column of the first row.
  std::string Value(const std::string& sql);
  [[nodiscard]] sqlite3* get() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

// 'text' as an SQL literal.
std::string Quote(std::string_view text);

// An instant given in UTC.
inline SysTime Utc(int y, unsigned mo, unsigned d, unsigned h = 0, unsigned mi = 0, unsigned s = 0,
                   std::chrono::nanoseconds frac = {}) {
  using namespace std::chrono;
  return SysTime{sys_days{year{y} / month{mo} / day{d}}} + hours{h} + minutes{mi} + seconds{s} + frac;
}

}  // namespace corvanta::testing
