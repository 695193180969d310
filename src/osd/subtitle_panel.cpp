/*
 * Draws the subtitle texture stretched over the picture area, scaled by the caller's opacity and
 * the panel's own.
 */
#include "osd/subtitle_panel.h"

#include "osd/osd_canvas.h"

namespace orvane {

void TSubtitlePanel::Draw(TOSDCanvas& canvas, float opacity) {
  const float o = DrawOpacity();
  if (State() == Hidden || o <= 0 || !picture_ || area_.IsEmpty()) return;
  canvas.DrawQuad(picture_, area_, {0, 0, 1, 1}, 0xFFFFFFFF, opacity * o);
}

}  // namespace orvane
