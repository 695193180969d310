#include "osd/app_display.h"

#include <algorithm>
#include <cmath>

#include "osd/app_display_art.h"
#include "osd/app_display_panels.h"
#include "osd/subtitle_panel.h"

namespace orvane {

using app_display::DisplayFace;
using app_display::FromUtf8;
using app_display::kPanelMargin;
using app_display::Passive;

// ---------------------------------------------------------------------------
// The display.

TApplicationDisplay::TApplicationDisplay(TFontManager* fonts, TOSDTextureManager* textures, IOSDClock* clock)
    : TOSDDisplay(clock), fonts_(fonts ? fonts : &FontManager()) {
  if (!textures) ownTextures_ = std::make_unique<TOSDTextureManager>();
  textures_ = textures ? textures : ownTextures_.get();
  Build();
  Reload();
}

TApplicationDisplay::~TApplicationDisplay() {
  // The panels point to this display; they go before its members.
  std::lock_guard guard(SceneLock());
  ClearChildren();
}

void TApplicationDisplay::Build() {
  video_ = Passive(Create<TOSDVideo>());
  subtitles_ = Passive(Create<TSubtitlePanel>());
  message_ = Create<TStatusMessagePanel>();
  topBar_ = Create<TTopPanel>();
  volume_ = Create<TVolumePanel>();
  for (auto*& icon : icons_) icon = Create<TStatusIconPanel>();
  info_ = Create<TInfoPanel>();
  controls_ = Create<TControlsPanel>();
  logo_ = Create<TChannelLogoPanel>();
  // Pictures and text that only show: pointer input goes past them.
  message_->SetFocusable(false);
  volume_->SetFocusable(false);
  for (auto* icon : icons_) icon->SetFocusable(false);
  logo_->SetFocusable(false);
}

TOSDTexturePtr TApplicationDisplay::Texture(const char* name) const { return textures_->Find(QString::fromLatin1(name)); }

void TApplicationDisplay::RegisterTextures() {
  for (const app_display::TDrawnTexture& t : app_display::DrawnTextures()) {
    const QString name = QString::fromLatin1(t.name);
    if (!textures_->Find(name)) textures_->Register(name, t.make(), t.frames);
  }
  if (!plate_) plate_ = std::make_shared<TOSDTexture>(app_display::PlateImage());
}

void TApplicationDisplay::ApplyTextures() {
  message_->SetBackground(plate_);
  volume_->SetTextures(plate_, Texture("volume"));
  static const char* kIcons[4] = {nullptr, "scrambled_ico", "muted_ico", "nodata_ico"};
  icons_[0]->SetTexture(recordKind_ == 2 ? Texture("timeshift_ico") : Texture("rec_ico"));
  for (int i = 1; i < 4; ++i) icons_[i]->SetTexture(Texture(kIcons[i]));
  info_->SetTextures(Texture("info_bar"), Texture("progress"), Texture("icon_multiaudio"), Texture("icon_teletext"),
                     Texture("icon_subtitles"));
  controls_->Back()->SetTexture(Texture("controls_back"));
  controls_->Back()->SetMargins(kPanelMargin, kPanelMargin, kPanelMargin, kPanelMargin);
  controls_->ButtonFor(osdcmd::kMenu)->SetTexture(Texture("menu_button"));
  controls_->ButtonFor(osdcmd::kChannelUp)->SetTexture(Texture("channel_up"));
  controls_->ButtonFor(osdcmd::kChannelDown)->SetTexture(Texture("channel_down"));
  controls_->ButtonFor(osdcmd::kVolumeUp)->SetTexture(Texture("volume_up"));
  controls_->ButtonFor(osdcmd::kVolumeDown)->SetTexture(Texture("volume_down"));
  controls_->ButtonFor(osdcmd::kMute)->SetTexture(Texture("mute_button"));
  controls_->ButtonFor(osdcmd::kPlayPause)->SetTexture(Texture(playing_ ? "pause_button" : "play_button"));
  // One button records (live) or stops (files).
  TOSDButton* recStop = controls_->Button(1);
  recStop->SetTag(live_ ? osdcmd::kRecord : osdcmd::kStop);
  recStop->SetTexture(Texture(live_ ? "rec_button" : "stop_button"));
  topBar_->Back()->SetTexture(Texture("topControls_back"));
  topBar_->Back()->SetMargins(kPanelMargin, kPanelMargin, kPanelMargin, kPanelMargin);
  topBar_->ButtonFor(osdcmd::kOnTop)->SetTexture(Texture("always_on_top"));
  topBar_->ButtonFor(osdcmd::kMinimize)->SetTexture(Texture("minimize"));
  topBar_->ButtonFor(osdcmd::kMaximize)->SetTexture(Texture("maximize"));
  topBar_->ButtonFor(osdcmd::kClose)->SetTexture(Texture("close"));
  logo_->SetBackground(Texture("channel_logo"));
  ApplyLogo();
}

void TApplicationDisplay::Reload() {
  std::lock_guard guard(SceneLock());
  const QString face = DisplayFace();
  normal_ = fonts_->Create(QStringLiteral("normal"), face, 26, false);
  bold_ = fonts_->Create(QStringLiteral("bold"), face, 26, true);
  RegisterTextures();
  ApplyTextures();
  message_->SetFont(normal_);
  volume_->SetFont(bold_);
  info_->SetFonts(bold_, normal_);
  logo_->Name()->SetFont(bold_);
  Realign();
}

void TApplicationDisplay::ApplyLogo() { logo_->Logo()->SetLogo(customLogo_ ? customLogo_ : Texture("default_logo")); }

// ---- layout ----

void TApplicationDisplay::Layout() {
  const float s = UIScale(), W = Width(), H = Height();
  video_->SetRect(FitAspect({0, 0, W, H}, aspect_));
  subtitles_->SetRect({0, 0, W, H});
  subtitles_->SetPictureArea(video_->Rect());
  message_->SetRect({W * 0.1f, 10, W * 0.9f, 10 + 100 * s});
  topBar_->SetRect({W - 169 * s, 8 * s, W - 8 * s, 40 * s});
  volume_->SetRect({W - 52 * s, (H - 240 * s) / 2, W - 16 * s, (H + 240 * s) / 2});
  for (int i = 0; i < 4; ++i) {
    const float top = 50 * s + float(i) * 45 * s;
    icons_[i]->SetRect({W - 8 * s - 72 * s, top, W - 8 * s, top + 37 * s});
  }
  info_->SetTextLeft(357 * s + 4 * s);
  info_->SetRect({0, H - 99 * s, W, H - 26 * s});
  controls_->SetRect({-1, H - 109 * s, 357 * s - 1, H - 16 * s});
  const float logoRight = W - 2 * s, logoBottom = H - 72 * s;
  const float logoWidth = std::min(logo_->NameWidth(s) + 180 * s, std::max(0.f, logoRight));
  logo_->SetRect({logoRight - logoWidth, logoBottom - 128 * s, logoRight, logoBottom});
}

void TApplicationDisplay::Realign() {
  std::lock_guard guard(SceneLock());
  Layout();
  TOSDControl::Realign();
}

TOSDRect TApplicationDisplay::PanelRect(TAppPanel panel) const {
  const TOSDPanel* p = Panel(panel);
  return p ? p->Rect() : TOSDRect{};
}

// ---- video ----

void TApplicationDisplay::SetVideoSource(std::shared_ptr<TOSDVideoSource> source) {
  std::lock_guard guard(SceneLock());
  video_->SetSource(std::move(source));
}

void TApplicationDisplay::SetAspectRatio(float ratio) {
  if (!(ratio > 0) || !std::isfinite(ratio)) return;
  std::lock_guard guard(SceneLock());
  aspect_ = ratio;
  video_->SetRect(FitAspect({0, 0, Width(), Height()}, aspect_));
  subtitles_->SetPictureArea(video_->Rect());
}

// ---- subtitles ----

void TApplicationDisplay::SetSubtitle(std::shared_ptr<const QImage> picture) {
  TOSDTexturePtr texture;
  if (picture && !picture->isNull()) texture = std::make_shared<TOSDTexture>(*picture);
  std::lock_guard guard(SceneLock());
  subtitles_->SetPicture(texture);
  texture ? subtitles_->Show() : subtitles_->Hide();
}

// ---- status message ----

void TApplicationDisplay::ShowStatusMessage(const std::string& utf8, int milliseconds) {
  std::lock_guard guard(SceneLock());
  message_->SetText(utf8);
  if (utf8.empty()) {
    message_->Hide();
    return;
  }
  messageTimer_ = {Clock().NowMs(), milliseconds};
  message_->Show();
}

void TApplicationDisplay::HideStatusMessage() {
  std::lock_guard guard(SceneLock());
  message_->Hide();
}

std::string TApplicationDisplay::StatusMessageText() const {
  std::lock_guard guard(SceneLock());
  return message_->Text();
}

std::vector<std::string> TApplicationDisplay::StatusMessageLines() const {
  std::lock_guard guard(SceneLock());
  std::vector<std::string> out;
  for (const QString& line : message_->Lines()) out.push_back(line.toStdString());
  return out;
}

// ---- volume ----

void TApplicationDisplay::ShowVolume(double value0to100, bool muted) {
  std::lock_guard guard(SceneLock());
  volume_->SetValue(value0to100, muted);
  volumeValue_ = volume_->Value();
  volumeMuted_ = muted;
  volumeTimer_ = {Clock().NowMs(), 3000};
  volume_->Show();
}

double TApplicationDisplay::VolumeValue() const { return volumeValue_; }

// ---- status icons ----

void TApplicationDisplay::SetRecordIndicator(int kind, int milliseconds) {
  std::lock_guard guard(SceneLock());
  if (kind != 1 && kind != 2) kind = 0;
  recordKind_ = kind;
  if (kind == 0) {
    icons_[0]->Hide();
    return;
  }
  icons_[0]->SetTexture(Texture(kind == 2 ? "timeshift_ico" : "rec_ico"));
  recordTimer_ = {Clock().NowMs(), milliseconds};
  icons_[0]->Show();
}

void TApplicationDisplay::SetScrambled(bool on) {
  std::lock_guard guard(SceneLock());
  on ? icons_[1]->Show() : icons_[1]->Hide();
}

void TApplicationDisplay::SetMutedIcon(bool on) {
  std::lock_guard guard(SceneLock());
  on ? icons_[2]->Show() : icons_[2]->Hide();
}

void TApplicationDisplay::SetNoData(bool on) {
  std::lock_guard guard(SceneLock());
  noData_ = on;
  (noData_ || noDevice_) ? icons_[3]->Show() : icons_[3]->Hide();
}

void TApplicationDisplay::SetNoDevice(bool on) {
  std::lock_guard guard(SceneLock());
  noDevice_ = on;
  (noData_ || noDevice_) ? icons_[3]->Show() : icons_[3]->Hide();
}

// ---- channel ----

void TApplicationDisplay::SetChannel(const std::string& nameUtf8) {
  std::lock_guard guard(SceneLock());
  logo_->Name()->SetText(FromUtf8(nameUtf8));
  if (nameUtf8.empty()) logo_->Hide();
  Layout();
}

std::string TApplicationDisplay::ChannelName() const {
  std::lock_guard guard(SceneLock());
  return logo_->Name()->Text().toStdString();
}

void TApplicationDisplay::SetLogo(std::shared_ptr<const QImage> logoOrNull) {
  if (!logoOrNull || logoOrNull->isNull()) {
    SetLogoTexture(nullptr);
    return;
  }
  SetLogoTexture(textures_->Register(QStringLiteral("customlogo"), QImage(*logoOrNull), 1));
}

void TApplicationDisplay::SetLogoName(const std::string& textureName) {
  SetLogoTexture(textureName.empty() ? nullptr : textures_->Find(FromUtf8(textureName)));
}

void TApplicationDisplay::SetLogoTexture(TOSDTexturePtr logoOrNull) {
  std::lock_guard guard(SceneLock());
  customLogo_ = std::move(logoOrNull);
  ApplyLogo();
}

void TApplicationDisplay::ShowChannelChange() {
  std::lock_guard guard(SceneLock());
  ShowInfoBar(true);
  autoHideArmed_ = true;
}

// ---- info bar ----

void TApplicationDisplay::SetProgramInfo(const std::string& current, const std::string& next, double progress0to1) {
  std::lock_guard guard(SceneLock());
  SetInfoLine(0, current);
  SetInfoLine(1, next);
  SetProgress(progress0to1);
}

void TApplicationDisplay::SetInfoLine(int line, const std::string& utf8) {
  std::lock_guard guard(SceneLock());
  info_->Line(line)->SetText(FromUtf8(utf8));
}

void TApplicationDisplay::SetProgress(double progress0to1) {
  std::lock_guard guard(SceneLock());
  info_->Seek()->SetPosition(std::isfinite(progress0to1) ? float(progress0to1) : 0.f);
}

std::string TApplicationDisplay::InfoLine(int line) const {
  std::lock_guard guard(SceneLock());
  return info_->Line(line)->Text().toStdString();
}

double TApplicationDisplay::Progress() const { return info_->Seek()->Position(); }

void TApplicationDisplay::SetInfoIcons(bool multipleAudio, bool teletext, bool subtitles) {
  std::lock_guard guard(SceneLock());
  info_->SetIcons(multipleAudio, teletext, subtitles);
}

void TApplicationDisplay::ShowInfoBar(bool on) {
  std::lock_guard guard(SceneLock());
  if (on) {
    info_->Show();
    controls_->Show();
    if (!logo_->Name()->Text().isEmpty()) logo_->Show();
    if (topBarsAllowed_) topBar_->Show();
    infoShownAt_ = Clock().NowMs();
  } else {
    info_->Hide();
    controls_->Hide();
    logo_->Hide();
    topBar_->Hide();
    autoHideArmed_ = false;
  }
}

// ---- controls ----

void TApplicationDisplay::SetPlaying(bool playing) {
  std::lock_guard guard(SceneLock());
  playing_ = playing;
  controls_->ButtonFor(osdcmd::kPlayPause)->SetTexture(Texture(playing_ ? "pause_button" : "play_button"));
}

void TApplicationDisplay::SetLivePlayback(bool live) {
  std::lock_guard guard(SceneLock());
  live_ = live;
  TOSDButton* recStop = controls_->Button(1);
  recStop->SetTag(live_ ? osdcmd::kRecord : osdcmd::kStop);
  recStop->SetTexture(Texture(live_ ? "rec_button" : "stop_button"));
}

void TApplicationDisplay::SetTopBarsAllowed(bool allowed) {
  std::lock_guard guard(SceneLock());
  topBarsAllowed_ = allowed;
  if (!allowed) topBar_->Hide();
  else if (info_->Showing()) topBar_->Show();
}

// ---- queries ----

TOSDPanel* TApplicationDisplay::Panel(TAppPanel panel) const {
  switch (panel) {
    case TAppPanel::Subtitles: return subtitles_;
    case TAppPanel::StatusMessage: return message_;
    case TAppPanel::TopBar: return topBar_;
    case TAppPanel::Volume: return volume_;
    case TAppPanel::RecordIcon: return icons_[0];
    case TAppPanel::ScrambledIcon: return icons_[1];
    case TAppPanel::MutedIcon: return icons_[2];
    case TAppPanel::NoDataIcon: return icons_[3];
    case TAppPanel::InfoBar: return info_;
    case TAppPanel::Controls: return controls_;
    case TAppPanel::ChannelLogo: return logo_;
  }
  return nullptr;
}

bool TApplicationDisplay::PanelShowing(TAppPanel panel) const {
  const TOSDPanel* p = Panel(panel);
  return p && p->Showing();
}

void TApplicationDisplay::ShowPanel(TAppPanel panel, bool on) {
  std::lock_guard guard(SceneLock());
  if (panel == TAppPanel::InfoBar) {
    ShowInfoBar(on);
    return;
  }
  if (TOSDPanel* p = Panel(panel)) on ? p->Show() : p->Hide();
}

TOSDButton* TApplicationDisplay::ButtonFor(int code) const {
  if (TOSDButton* b = controls_->ButtonFor(code)) return b;
  return topBar_->ButtonFor(code);
}

// ---- timing, drawing and input ----

void TApplicationDisplay::Animate() {
  std::lock_guard guard(SceneLock());
  const int64_t now = Clock().NowMs();
  auto expired = [now](const TTimer& t) { return t.durationMs > 0 && now - t.shownAt >= t.durationMs; };
  if (message_->Showing() && expired(messageTimer_)) message_->Hide();
  if (volume_->Showing() && expired(volumeTimer_)) volume_->Hide();
  if (icons_[0]->Showing() && expired(recordTimer_)) icons_[0]->Hide();
  if (autoHideArmed_ && info_->Showing() && now - infoShownAt_ >= kInfoAutoHideMs) ShowInfoBar(false);
}

void TApplicationDisplay::Draw(TOSDCanvas& canvas, float opacity) {
  Animate();
  TOSDDisplay::Draw(canvas, opacity);
}

bool TApplicationDisplay::MouseMove(float x, float y) {
  std::lock_guard guard(SceneLock());
  if (x != lastPointerX_ || y != lastPointerY_) {
    lastPointerX_ = x;
    lastPointerY_ = y;
    const float band = 120 * UIScale();
    const bool inBottom = y >= Height() - band;
    const bool inTop = topBarsAllowed_ && y < band;
    if (!inBottom && !inTop) {
      // Leaving the bands starts the auto-hide from now.
      if (!autoHideArmed_) infoShownAt_ = Clock().NowMs();
      autoHideArmed_ = true;
    } else if (pointerShowsInfoBar_) {
      ShowInfoBar(true);
      autoHideArmed_ = false;
    }
  }
  return TOSDDisplay::MouseMove(x, y);
}

void TApplicationDisplay::Command(int32_t tag) {
  if (OnCommand) OnCommand(tag);
}

void TApplicationDisplay::ValueChanged(int32_t tag, float fraction) {
  if (OnValueChanged) OnValueChanged(tag, double(fraction));
}

}  // namespace orvane
