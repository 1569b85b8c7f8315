/*
 * Registers the packaged metadata, applies the icon, then checks through Qt what took effect: the
 * desktop file name, the embedded image and the window icon.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>

#include "app/app_identity.h"

namespace corvanta::app {
namespace {

TEST(IdentityTest, RegistersTheIdentifierAndTheGreyscaleIcon) {
  RegisterMetadata(kPackagedMetadata);
  ApplyApplicationIcon(kPackagedMetadata);
  EXPECT_EQ(QGuiApplication::desktopFileName(), QStringLiteral("ai.corvanta.Chat"));

  const QImage icon(QStringLiteral(":/Icon.png"));
  ASSERT_FALSE(icon.isNull()) << "the icon must be carried inside the program";
  EXPECT_EQ(icon.size(), QSize(256, 256));
  EXPECT_EQ(icon.format(), QImage::Format_Grayscale8);
  EXPECT_FALSE(icon.hasAlphaChannel());
  // Opposite corners of the same grey show that the background reaches the edges.
  EXPECT_EQ(icon.pixel(0, 0), qRgb(66, 66, 66));
  EXPECT_EQ(icon.pixel(255, 255), qRgb(66, 66, 66));
  int white = 0;
  for (int y = 0; y < icon.height(); ++y) {
    for (int x = 0; x < icon.width(); ++x) white += icon.pixel(x, y) == qRgb(255, 255, 255);
  }
  // 65536 / 20 truncates to 3276, so at least 3277 pixels, about 5% of the image, must be pure
  // white; grey edge pixels do not count.
  EXPECT_GT(white, 256 * 256 / 20) << "the white letter is missing";

  const QIcon appIcon = QApplication::windowIcon();
  ASSERT_FALSE(appIcon.isNull());
  EXPECT_EQ(appIcon.pixmap(256, 256).size(), QSize(256, 256));
}

}  // namespace
}  // namespace corvanta::app
