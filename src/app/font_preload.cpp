#include "app/font_preload.h"

#include <fontconfig/fontconfig.h>

#include <mutex>
#include <system_error>
#include <thread>

#include "config/vault.h"

namespace corvanta::app {
namespace {

// fontconfig sets its configuration up once per process, safely from any thread, but two
// callers at once would both do the whole work: the second caller here waits for the first.
void LoadFontConfigurationOnce() {
  static std::once_flag loaded;
  std::call_once(loaded, [] { (void)FcInit(); });
}

}  // namespace

void PreloadFontConfiguration() {
  try {
    // It starts once the vault key is derived: with two cores, hashing, fontconfig and the GUI
    // thread at once only slow each other down, and the key is needed first.
    std::thread([] {
      config::AwaitKeyPreparation();
      LoadFontConfigurationOnce();
    }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: Qt reads the configuration itself when it needs it.
  }
}

void LoadFontConfigurationNow() { LoadFontConfigurationOnce(); }

}  // namespace corvanta::app
