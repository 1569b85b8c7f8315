#include "app/font_preload.h"

#include <fontconfig/fontconfig.h>

#include <system_error>
#include <thread>

#include "config/vault.h"

namespace corvanta::app {

void PreloadFontConfiguration() {
  try {
    // fontconfig sets its configuration up once per process, safely from any thread; whichever
    // caller comes second uses the first one's. It starts once the vault key is derived: with
    // two cores, hashing, fontconfig and the GUI thread at once only slow each other down,
    // and the key is needed first.
    std::thread([] {
      config::AwaitKeyPreparation();
      (void)FcInit();
    }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: Qt reads the configuration itself when it needs it.
  }
}

}  // namespace corvanta::app
