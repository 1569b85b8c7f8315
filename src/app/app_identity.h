#pragma once

#include <string_view>

#include "app/packaged_metadata.h"

namespace corvanta::app {

// The reverse-DNS identifier: the desktop file, the metainfo file and the icon are named by it.
inline constexpr std::string_view kAppID = "ai.corvanta.Chat";

// The version the user sees (window title, workspace). Independent of the packaged version.
inline constexpr std::string_view Version = "1.0.1";

// What the package says about the program. Only the icon is used at run time; the rest is
// packaging data that nothing in the program shows.
struct AppMetadata {
  std::string_view ID;
  std::string_view Name;
  std::string_view Version;
  int Build = 0;
  bool Release = false;
  std::string_view Icon;  // resource name under ":/"
};

inline constexpr AppMetadata kPackagedMetadata{
    .ID = kAppID,
    .Name = kPackagedName,        // "Corvanta-Chat"
    .Version = kPackagedVersion,  // "1.0.3"
    .Build = 1,
    .Release = true,
    .Icon = "Icon.png",
};

// Registers the metadata with Qt. Call before the QApplication exists.
void RegisterMetadata(const AppMetadata& metadata);

// Makes the metadata's icon the application's icon (every window takes it). Call once the
// QApplication exists.
void ApplyApplicationIcon(const AppMetadata& metadata);

}  // namespace corvanta::app
