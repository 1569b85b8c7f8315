#include "app/font_preload.h"

#include <fontconfig/fontconfig.h>

#include <system_error>
#include <thread>

namespace corvanta::app {

void PreloadFontConfiguration() {
  try {
    // fontconfig sets its configuration up once per process, safely from any thread; whichever
    // caller comes second uses the first one's.
    std::thread([] { (void)FcInit(); }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: Qt reads the configuration itself when it needs it.
  }
}

}  // namespace corvanta::app
