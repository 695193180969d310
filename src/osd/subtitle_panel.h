#pragma once
// The subtitles panel of the application display: a custom-draw area over
// the whole display that lays the subtitle decoder's canvas over the video
// picture, stretched to the picture's rectangle (the canvas is the display
// of the subtitle stream, 720 x 576 unless the stream defines its own).
//
// Threads: as the display (set under the scene lock, drawn on the scene's thread).
#include <QImage>

#include <memory>

#include "osd/app_display.h"
#include "osd/osd_texture.h"

namespace orvane {

class TSubtitlePanel : public TAppPanelBase {
 public:
  // Subtitles appear and go at their time, without a fade.
  TSubtitlePanel() : TAppPanelBase(1, 1) {}
  // The canvas as a texture (null: nothing to draw).
  void SetPicture(TOSDTexturePtr picture) { picture_ = std::move(picture); }
  const TOSDTexturePtr& Picture() const { return picture_; }
  // Where the video picture lies, in the panel's coordinates.
  void SetPictureArea(const TOSDRect& area) { area_ = area; }
  void Draw(TOSDCanvas& canvas, float opacity) override;

 private:
  TOSDTexturePtr picture_;
  TOSDRect area_;
};

}  // namespace orvane
