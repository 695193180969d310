#pragma once
// The application display's built-in artwork: the pictures it draws itself
// (rounded translucent panels, the volume track, the progress bar, symbol
// buttons, status icons, info bar tags, the default logo), registered under
// the names a picture archive would use, and the face of its text. Pictures
// registered under the same names before the display loads replace them.
#include <QImage>
#include <QString>

#include <cstdint>
#include <span>

namespace orvane::app_display {

struct TDrawnTexture {
  const char* name;
  int frames;
  QImage (*make)();
};
// Every drawn picture, by name.
std::span<const TDrawnTexture> DrawnTextures();

// A rounded translucent panel with a soft vertical gradient and a thin rim.
QImage PanelImage(int w, int h, int radius, uint32_t top, uint32_t bottom);
// The plate behind the status message and the volume bar.
QImage PlateImage();
// Nine-slice margins of the drawn panel backgrounds (texture pixels).
inline constexpr float kPanelMargin = 18;

// The face of the display's fonts: "Segoe UI", else "Tahoma", else "Arial"
// (which maps to Liberation Sans, DejaVu Sans behind it).
QString DisplayFace();

}  // namespace orvane::app_display
