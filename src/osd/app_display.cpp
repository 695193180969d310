/*
 * Builds and drives the player's on-screen display: a fixed set of panels created once as
 * children, then filled, shown, hidden and laid out through these methods. Nearly every method
 * holds SceneLock, and methods that call one another lock it again, so it relies on nested
 * locking. messageTimer_, volumeTimer_, recordTimer_ and tuneTimer_ hold a show time and a
 * duration. Animate runs from Draw on every frame, hides panels whose time has passed and
 * auto-hides the info bar. User input comes back out through the On* callbacks.
 */
#include "osd/app_display.h"

#include <algorithm>
#include <cmath>

#include "osd/app_display_art.h"
#include "osd/app_display_lists.h"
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
  // With no texture manager passed in, the display owns one, and textures_ points at whichever is
  // in use.
  if (!textures) ownTextures_ = std::make_unique<TOSDTextureManager>();
  textures_ = textures ? textures : ownTextures_.get();
  // Build must come first, because Reload sets fonts and textures on the panels that Build
  // creates.
  Build();
  Reload();
}

TApplicationDisplay::~TApplicationDisplay() {
  // The panels point to this display; they go before its members.
  std::lock_guard guard(SceneLock());
  // Children are cleared under the lock, so no draw or input call sees half-destroyed panels.
  ClearChildren();
}

void TApplicationDisplay::Build() {
  // Drawing order, later ones on top.
  video_ = Passive(Create<TOSDVideo>());
  background_ = Create<TBackgroundPanel>();
  background_->SetFocusable(false);
  subtitles_ = Passive(Create<TSubtitlePanel>());
  message_ = Create<TStatusMessagePanel>();
  topBar_ = Create<TTopPanel>();
  volume_ = Create<TVolumePanel>();
  // icons_ holds four slots: 0 for record or timeshift, 1 for scrambled, 2 for muted, and 3 for no
  // data or no device (see Panel()).
  for (auto*& icon : icons_) icon = Create<TStatusIconPanel>();
  teletext_ = Create<TTeletextPanel>();
  guide_ = Create<TOSDEPGPanel>();
  // Each tab carries a command code, and SelectTab and SelectedTabCode match tabs by that code
  // rather than by position.
  guide_->Tabs()->AddTab(QStringLiteral("Favorites"), osdcmd::kGuideView0);
  guide_->Tabs()->AddTab(QStringLiteral("TV"), osdcmd::kGuideView3);
  guide_->Tabs()->AddTab(QStringLiteral("Radio"), osdcmd::kGuideView1);
  guide_->Tabs()->SelectTab(0);
  // The callback is checked when it is called, so OnGuideChannel can be set after Build.
  guide_->Grid()->OnChannel = [this](int64_t id) {
    if (OnGuideChannel) OnGuideChannel(id);
  };
  guide_->Grid()->OnProgramme = [this](int row, int cell, bool onAir) {
    if (OnGuideProgramme) OnGuideProgramme(row, cell, onAir);
  };
  menu_ = Create<TMenuPanel>();
  info_ = Create<TInfoPanel>();
  controls_ = Create<TControlsPanel>();
  logo_ = Create<TChannelLogoPanel>();
  channels_ = Create<THeaderListPanel>(osdcmd::kHideChannels, osdcmd::kListChannels, false);
  channels_->Tabs()->AddTab(QStringLiteral("Favorites"), osdcmd::kGroupFavourites);
  channels_->Tabs()->AddTab(QStringLiteral("TV"), osdcmd::kGroupTV);
  channels_->Tabs()->AddTab(QStringLiteral("Radio"), osdcmd::kGroupRadio);
  recorded_ = Create<THeaderListPanel>(osdcmd::kHideRecorded, osdcmd::kListRecorded, false);
  recorded_->Tabs()->AddTab(QStringLiteral("Recorded Shows"), osdcmd::kRecordedTab);
  recorded_->Tabs()->SelectTab(0);
  tune_ = Create<TTunePanel>();
  switcher_ = Create<THeaderListPanel>(osdcmd::kHideSwitcher, osdcmd::kListAudio, true);
  switcher_->Tabs()->AddTab(QStringLiteral("Audio"), osdcmd::kSwitcherAudio);
  switcher_->Tabs()->AddTab(QStringLiteral("Subtitles"), osdcmd::kSwitcherSubtitles);
  switcher_->Tabs()->SelectTab(0);
  listBox_ = Create<THeaderListPanel>(osdcmd::kHideListBox, osdcmd::kListChoices, false);
  // The list box has one tab with an empty caption, which SetListBoxTitle fills in later.
  listBox_->Tabs()->AddTab(QString(), 0);
  listBox_->Tabs()->SelectTab(0);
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
    // A name is registered only while it is still free, so a texture already in a shared manager
    // is kept, and a second Reload registers nothing again.
    if (!textures_->Find(name)) textures_->Register(name, t.make(), t.frames);
  }
  RegisterListTextures(*textures_);
  // The plate texture is made once and reused by every later Reload.
  if (!plate_) plate_ = std::make_shared<TOSDTexture>(app_display::PlateImage());
}

void TApplicationDisplay::ApplyTextures() {
  message_->SetBackground(plate_);
  volume_->SetTextures(plate_, Texture("volume"));
  // Slot 0 is left empty here, because the record icon depends on recordKind_ and is set on the
  // next line.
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
  // Play state, live state and record kind are re-applied from fields, so a Reload keeps what the
  // player last set.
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
  const TOSDTexturePtr panel = Texture("menu_back"), tab = Texture("epg\\tab"), button = Texture("button"),
                       close = Texture("close"), highlight = Texture("epg\\channel_selected");
  background_->SetLook(Texture("logo_background"), bold_, normal_);
  for (THeaderListPanel* p : {channels_, recorded_, switcher_, listBox_}) p->SetLook(panel, tab, close, highlight, normal_);
  tune_->SetLook(panel, highlight, bold_, normal_);
  menu_->SetLook(panel, button, normal_);
  teletext_->SetLook(Texture("teletext\\block"), button, bold_, normal_);
  guide_->SetLook(Texture("epg\\epg_back"), tab, button, close, highlight, bold_, normal_);
}

// Fonts are created before ApplyTextures, which passes bold_ and normal_ to the panels' SetLook.
// Realign comes last, so the layout uses the new fonts and textures.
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

// A custom logo takes precedence; without one, the default logo texture is used.
void TApplicationDisplay::ApplyLogo() { logo_->Logo()->SetLogo(customLogo_ ? customLogo_ : Texture("default_logo")); }

// ---- layout ----

void TApplicationDisplay::Layout() {
  // Rectangles are {left, top, right, bottom} in pixels, and sizes scale by s. For example, with s
  // = 1 and W = 1920, the top bar spans x from 1751 to 1912.
  const float s = UIScale(), W = Width(), H = Height();
  video_->SetRect(FitAspect({0, 0, W, H}, aspect_));
  subtitles_->SetRect({0, 0, W, H});
  subtitles_->SetPictureArea(video_->Rect());
  message_->SetRect({W * 0.1f, 10, W * 0.9f, 10 + 100 * s});
  topBar_->SetRect({W - 169 * s, 8 * s, W - 8 * s, 40 * s});
  // The volume bar is 240*s tall and centred vertically: with H = 1080 and s = 1 it spans 420 to
  // 660.
  volume_->SetRect({W - 52 * s, (H - 240 * s) / 2, W - 16 * s, (H + 240 * s) / 2});
  for (int i = 0; i < 4; ++i) {
    // The four icons stack 45*s apart from 50*s down; icon 3 starts at 185*s.
    const float top = 50 * s + float(i) * 45 * s;
    icons_[i]->SetRect({W - 8 * s - 72 * s, top, W - 8 * s, top + 37 * s});
  }
  info_->SetTextLeft(357 * s + 4 * s);
  info_->SetRect({0, H - 99 * s, W, H - 26 * s});
  controls_->SetRect({-1, H - 109 * s, 357 * s - 1, H - 16 * s});
  const float logoRight = W - 2 * s, logoBottom = H - 72 * s;
  // The logo panel is the name's width plus 180*s, but never wider than the space left of its
  // right edge, and never negative.
  const float logoWidth = std::min(logo_->NameWidth(s) + 180 * s, std::max(0.f, logoRight));
  logo_->SetRect({logoRight - logoWidth, logoBottom - 128 * s, logoRight, logoBottom});
  background_->SetRect({0, 0, W, H});
  guide_->SetRect({8 * s, 8 * s, W - 8 * s, H - 8 * s});
  recorded_->SetRect({8 * s, 8 * s, W - 8 * s, H - 8 * s});
  // The menu's top is clamped at 0, so on short screens it starts at the top edge.
  menu_->SetRect({-1, std::max(0.f, H - 405 * s), 253 * s - 1, H - 96 * s});
  // The channel list is 500*s wide, or the screen width less the margins when that is smaller.
  const float chW = std::min(500 * s, W - 16 * s);
  channels_->SetRect({W - 8 * s - chW, 8 * s, W - 8 * s, H - 8 * s});
  teletext_->SetRect({0, 8 * s, W, H - 8 * s});
  {
    float left = W - 8 * s - 300 * s, right = W - 8 * s;
    // When the 300*s tune panel would cross the left margin, it spans from 8*s to the right margin
    // instead.
    if (left < 8 * s) left = 8 * s, right = W - 8 * s;
    const float top = 64 * s;
    const float bottom = std::min(top + 400 * s, H - 8 * s);
    // Taking max(top, bottom) keeps the height from going negative on very short screens.
    tune_->SetRect({left, top, right, std::max(top, bottom)});
  }
  // The switcher and list box are centred, 420 by 360 scaled, and never larger than the screen.
  const float bw = std::min(W, 420 * s), bh = std::min(H, 360 * s);
  switcher_->SetRect({(W - bw) / 2, (H - bh) / 2, (W + bw) / 2, (H + bh) / 2});
  listBox_->SetRect({(W - bw) / 2, (H - bh) / 2, (W + bw) / 2, (H + bh) / 2});
}

void TApplicationDisplay::Realign() {
  std::lock_guard guard(SceneLock());
  Layout();
  TOSDControl::Realign();
}

TOSDRect TApplicationDisplay::PanelRect(TAppPanel panel) const {
  const TOSDPanel* p = Panel(panel);
  // An unknown panel gives an empty rectangle.
  return p ? p->Rect() : TOSDRect{};
}

// ---- video ----

void TApplicationDisplay::SetVideoSource(std::shared_ptr<TOSDVideoSource> source) {
  std::lock_guard guard(SceneLock());
  video_->SetSource(std::move(source));
}

void TApplicationDisplay::SetAspectRatio(float ratio) {
  // !(ratio > 0) also rejects NaN; infinite values are rejected too, so the old aspect stays.
  if (!(ratio > 0) || !std::isfinite(ratio)) return;
  std::lock_guard guard(SceneLock());
  aspect_ = ratio;
  video_->SetRect(FitAspect({0, 0, Width(), Height()}, aspect_));
  subtitles_->SetPictureArea(video_->Rect());
}

// ---- subtitles ----

void TApplicationDisplay::SetSubtitle(std::shared_ptr<const QImage> picture) {
  TOSDTexturePtr texture;
  // The texture is built before the lock is taken. A null or empty image leaves it null, which
  // hides the subtitles.
  if (picture && !picture->isNull()) texture = std::make_shared<TOSDTexture>(*picture);
  std::lock_guard guard(SceneLock());
  subtitles_->SetPicture(texture);
  texture ? subtitles_->Show() : subtitles_->Hide();
}

// ---- status message ----

void TApplicationDisplay::ShowStatusMessage(const std::string& utf8, int milliseconds) {
  std::lock_guard guard(SceneLock());
  message_->SetText(utf8);
  // The panel's text is replaced even when it is empty, and then the panel is hidden.
  if (utf8.empty()) {
    message_->Hide();
    return;
  }
  // A duration of 0 or less never expires in Animate, so the message stays until it is hidden.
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
  // The stored value is read back from the panel after SetValue, rather than taken from the
  // argument.
  volumeValue_ = volume_->Value();
  volumeMuted_ = muted;
  volumeTimer_ = {Clock().NowMs(), 3000};
  volume_->Show();
}

double TApplicationDisplay::VolumeValue() const { return volumeValue_; }

// ---- status icons ----

void TApplicationDisplay::SetRecordIndicator(int kind, int milliseconds) {
  std::lock_guard guard(SceneLock());
  // Any kind other than 1 (record) or 2 (timeshift) becomes 0, which hides the icon.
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
  // An empty name hides the logo, but a non-empty one does not show it; ShowInfoBar does that.
  // Layout follows, because the logo width depends on the name.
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
  // Each custom logo is registered under the same name, "customlogo".
  SetLogoTexture(textures_->Register(QStringLiteral("customlogo"), QImage(*logoOrNull), 1));
}

void TApplicationDisplay::SetLogoName(const std::string& textureName) {
  // An empty name returns to the default logo.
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
  // Arming lets Animate hide the bar once kInfoAutoHideMs has passed since infoShownAt_.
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
    // The logo is shown only when a channel name is set.
    if (!logo_->Name()->Text().isEmpty()) logo_->Show();
    if (topBarsAllowed_) topBar_->Show();
    infoShownAt_ = Clock().NowMs();
  } else {
    info_->Hide();
    controls_->Hide();
    logo_->Hide();
    topBar_->Hide();
    // Hiding disarms the auto-hide until something arms it again.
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
  // Button 1 of the controls switches between record for live playback and stop for files; its tag
  // changes the command it sends.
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
    case TAppPanel::Background: return background_;
    case TAppPanel::Teletext: return teletext_;
    case TAppPanel::Guide: return guide_;
    case TAppPanel::Menu: return menu_;
    case TAppPanel::Channels: return channels_;
    case TAppPanel::Recorded: return recorded_;
    case TAppPanel::Tune: return tune_;
    case TAppPanel::Switcher: return switcher_;
    case TAppPanel::ListBox: return listBox_;
  }
  // Reached only for a value outside the enumeration.
  return nullptr;
}

bool TApplicationDisplay::PanelShowing(TAppPanel panel) const {
  const TOSDPanel* p = Panel(panel);
  return p && p->Showing();
}

void TApplicationDisplay::ShowPanel(TAppPanel panel, bool on) {
  std::lock_guard guard(SceneLock());
  if (panel == TAppPanel::InfoBar) {
    // The info bar goes through ShowInfoBar, so that the controls, logo and top bar follow it.
    ShowInfoBar(on);
    return;
  }
  if (TOSDPanel* p = Panel(panel)) on ? p->Show() : p->Hide();
}

TOSDButton* TApplicationDisplay::ButtonFor(int code) const {
  // Panels are searched in a fixed order and the first match wins; the top bar's result, which may
  // be null, is returned last.
  if (TOSDButton* b = controls_->ButtonFor(code)) return b;
  if (TOSDButton* b = teletext_->ButtonFor(code)) return b;
  if (TOSDButton* b = guide_->ButtonFor(code)) return b;
  for (size_t i = 0; i < menu_->Count(); ++i)
    if (menu_->Button(i)->Tag() == code) return menu_->Button(i);
  for (THeaderListPanel* p : {channels_, recorded_, switcher_, listBox_})
    if (p->CloseButton()->Tag() == code) return p->CloseButton();
  return topBar_->ButtonFor(code);
}

// ---- timing, drawing and input ----

void TApplicationDisplay::Animate() {
  std::lock_guard guard(SceneLock());
  const int64_t now = Clock().NowMs();
  // For example, shownAt 1000 with duration 3000 hides the panel once now is 4000 or later.
  auto expired = [now](const TTimer& t) { return t.durationMs > 0 && now - t.shownAt >= t.durationMs; };
  if (message_->Showing() && expired(messageTimer_)) message_->Hide();
  if (volume_->Showing() && expired(volumeTimer_)) volume_->Hide();
  if (icons_[0]->Showing() && expired(recordTimer_)) icons_[0]->Hide();
  if (tune_->Showing() && expired(tuneTimer_)) tune_->Hide();
  // An open menu keeps the info bar up.
  if (autoHideArmed_ && info_->Showing() && !menu_->Showing() && now - infoShownAt_ >= kInfoAutoHideMs)
    ShowInfoBar(false);
}

void TApplicationDisplay::Draw(TOSDCanvas& canvas, float opacity) {
  // Animate runs before drawing, so panels that expired are not drawn in this frame.
  Animate();
  TOSDDisplay::Draw(canvas, opacity);
}

bool TApplicationDisplay::MouseMove(float x, float y) {
  std::lock_guard guard(SceneLock());
  // Only real movement counts; repeated events at the same point neither re-arm nor show anything.
  if (x != lastPointerX_ || y != lastPointerY_) {
    lastPointerX_ = x;
    lastPointerY_ = y;
    // The bands are 120*s deep. With H = 1080 and s = 1, y of 960 or more is the bottom band, and
    // y below 120 is the top band when top bars are allowed.
    const float band = 120 * UIScale();
    const bool inBottom = y >= Height() - band;
    const bool inTop = topBarsAllowed_ && y < band;
    if (!inBottom && !inTop) {
      // Leaving the bands starts the auto-hide from now.
      if (!autoHideArmed_) infoShownAt_ = Clock().NowMs();
      autoHideArmed_ = true;
    } else if (pointerShowsInfoBar_ && !teletext_->Showing() && !guide_->Showing() && !switcher_->Showing() &&
               !channels_->Showing() && !recorded_->Showing() && !listBox_->Showing()) {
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

// ---- background and subtitles ----

void TApplicationDisplay::SetBackgroundTexts(const std::string& title, const std::string& programme) {
  std::lock_guard guard(SceneLock());
  background_->SetTexts(title, programme);
}

std::string TApplicationDisplay::BackgroundProgramme() const {
  std::lock_guard guard(SceneLock());
  return background_->Programme();
}

// ---- lists ----

TOSDControlList* TApplicationDisplay::ListOf(TAppPanel panel) const {
  switch (panel) {
    case TAppPanel::Channels: return channels_->List();
    case TAppPanel::Recorded: return recorded_->List();
    case TAppPanel::Switcher: return switcher_->List();
    case TAppPanel::ListBox: return listBox_->List();
    case TAppPanel::Tune: return tune_->List();
    default: return nullptr;
  }
}

void TApplicationDisplay::ClearList(TAppPanel panel) {
  std::lock_guard guard(SceneLock());
  if (TOSDControlList* l = ListOf(panel)) l->ClearItems();
}

void TApplicationDisplay::AddListItem(TAppPanel panel, const std::string& left, const std::string& right,
                                      int32_t value1, int32_t value2, bool select) {
  std::lock_guard guard(SceneLock());
  // Only TOSDListBox lists take items here; any other kind of list is left alone.
  auto* l = dynamic_cast<TOSDListBox*>(ListOf(panel));
  if (!l) return;
  l->Add(FromUtf8(left), FromUtf8(right), value1, value2);
  // With select set, the item just added becomes the selection.
  if (select) l->SetSelected(int(l->Count()) - 1);
}

int TApplicationDisplay::ListCount(TAppPanel panel) const {
  std::lock_guard guard(SceneLock());
  const TOSDControlList* l = ListOf(panel);
  return l ? int(l->Count()) : 0;
}

int TApplicationDisplay::ListSelected(TAppPanel panel) const {
  std::lock_guard guard(SceneLock());
  const TOSDControlList* l = ListOf(panel);
  return l ? l->Selected() : -1;
}

std::string TApplicationDisplay::ListItemText(TAppPanel panel, int index) const {
  std::lock_guard guard(SceneLock());
  TOSDControlList* l = ListOf(panel);
  // An index out of range, or a panel without a list, gives an empty string.
  if (!l || index < 0 || index >= int(l->Count())) return {};
  if (auto* box = dynamic_cast<TOSDListBox*>(l)) {
    const TOSDListBoxItem* it = box->ListItem(size_t(index));
    // The right column, when present, is joined to the left text with one space.
    return (it->right.isEmpty() ? it->left : it->left + QStringLiteral(" ") + it->right).toStdString();
  }
  if (auto* check = dynamic_cast<TOSDCheckListBox*>(l)) return check->CheckItem(size_t(index))->text.toStdString();
  return {};
}

void TApplicationDisplay::SelectListItem(TAppPanel panel, int index) {
  std::lock_guard guard(SceneLock());
  if (TOSDControlList* l = ListOf(panel)) l->SetSelected(index);
}

bool TApplicationDisplay::PanelKey(TAppPanel panel, TOSDKey key) {
  std::lock_guard guard(SceneLock());
  if (panel == TAppPanel::Menu) return menu_->Key(key);
  if (panel == TAppPanel::Guide) {
    // Guide keys go to the grid, and the details are refreshed after every key whether or not the
    // key was used.
    const bool used = guide_->Grid()->Key(key);
    guide_->UpdateDetails();
    return used;
  }
  TOSDControlList* l = ListOf(panel);
  return l && l->KeyPress(key);
}

void TApplicationDisplay::SelectTab(TAppPanel panel, int code) {
  std::lock_guard guard(SceneLock());
  // Only the guide, channel and switcher panels switch tabs; the other panels give null and do
  // nothing.
  TOSDTabs* tabs = panel == TAppPanel::Guide      ? guide_->Tabs()
                   : panel == TAppPanel::Channels ? channels_->Tabs()
                   : panel == TAppPanel::Switcher ? switcher_->Tabs()
                                                  : nullptr;
  if (!tabs) return;
  for (size_t i = 0; i < tabs->TabCount(); ++i)
    if (tabs->Tab(i)->Tag() == code) tabs->SelectTab(i);
}

int TApplicationDisplay::SelectedTabCode(TAppPanel panel) const {
  std::lock_guard guard(SceneLock());
  TOSDTabs* tabs = panel == TAppPanel::Guide      ? guide_->Tabs()
                   : panel == TAppPanel::Channels ? channels_->Tabs()
                   : panel == TAppPanel::Switcher ? switcher_->Tabs()
                                                  : nullptr;
  if (!tabs) return -1;
  const int i = tabs->SelectedTab();
  return i < 0 ? -1 : tabs->Tab(size_t(i))->Tag();
}

void TApplicationDisplay::SetListBoxTitle(const std::string& title) {
  std::lock_guard guard(SceneLock());
  listBox_->Tabs()->Tab(0)->SetCaption(FromUtf8(title));
}

void TApplicationDisplay::ClearSwitcher(int listTag) {
  std::lock_guard guard(SceneLock());
  switcher_->List()->ClearItems();
  // The tag set here identifies the items that AddSwitcherItem adds afterwards.
  switcher_->List()->SetTag(listTag);
}

void TApplicationDisplay::AddSwitcherItem(const std::string& text, int32_t id, bool checked) {
  std::lock_guard guard(SceneLock());
  TOSDCheckListBox* l = switcher_->CheckList();
  // The item's identifier is the list's tag, so that the event names the list.
  l->Add(FromUtf8(text), l->Tag(), id, 0, checked);
  // When several items are checked, the last one added ends up selected.
  if (checked) l->SetSelected(int(l->Count()) - 1);
}

// ---- number entry ----

void TApplicationDisplay::TuneReset() {
  std::lock_guard guard(SceneLock());
  tuneNumber_ = 0;
  tuneTimer_ = {};
  tune_->Number()->SetText(QString());
}

void TApplicationDisplay::TuneDigit(int digit) {
  {
    std::lock_guard guard(SceneLock());
    // A negative digit removes the last digit by integer division: 123 becomes 12.
    if (digit < 0) tuneNumber_ /= 10;
    else if (digit <= 9 && tuneNumber_ < 1000) tuneNumber_ = tuneNumber_ * 10 + digit;
    tune_->Number()->SetText(tuneNumber_ > 0 ? QString::number(tuneNumber_) : QString());
    // Nothing left: the panel goes 1.5 s later; a number cancels that.
    if (tuneNumber_ == 0) tuneTimer_ = {Clock().NowMs(), 1500};
    else tuneTimer_ = {};
    tune_->Show();
  }
  // The callback runs after the lock is released, and it receives the updated number.
  if (OnNumberEntryChanged) OnNumberEntryChanged(tuneNumber_);
}

void TApplicationDisplay::SetTuneAutoClose(int milliseconds) {
  std::lock_guard guard(SceneLock());
  if (tuneNumber_ == 0 && tuneTimer_.durationMs > 0) return;  // the 1.5 s close stands
  tuneTimer_ = {Clock().NowMs(), milliseconds};
}

int TApplicationDisplay::MenuFocus() const { return menu_->FocusedButton(); }

// ---- teletext ----

void TApplicationDisplay::SetTeletextPage(std::shared_ptr<const QImage> page) {
  std::lock_guard guard(SceneLock());
  teletext_->SetPage(std::move(page));
}

void TApplicationDisplay::SetTeletextPageNumber(const std::string& text) {
  std::lock_guard guard(SceneLock());
  teletext_->PageNumber()->SetText(FromUtf8(text));
}

std::string TApplicationDisplay::TeletextPageNumber() const {
  std::lock_guard guard(SceneLock());
  return teletext_->PageNumber()->Text().toStdString();
}

void TApplicationDisplay::SetTeletextClock(const std::string& text) {
  std::lock_guard guard(SceneLock());
  teletext_->Clock()->SetText(FromUtf8(text));
}

TOSDRect TApplicationDisplay::TeletextPageRect() const {
  std::lock_guard guard(SceneLock());
  const TOSDRect p = teletext_->PageRect(), t = teletext_->Rect();
  // The page rectangle is relative to the panel, so it is offset by the panel's left and top to
  // give display coordinates.
  return {t.left + p.left, t.top + p.top, t.left + p.right, t.top + p.bottom};
}

bool TApplicationDisplay::TeletextHasPage() const {
  std::lock_guard guard(SceneLock());
  return teletext_->HasPage();
}

// ---- guide ----

void TApplicationDisplay::SetGuideRows(std::vector<TGuideRow> rows, int64_t start, int64_t now) {
  std::lock_guard guard(SceneLock());
  TOSDProgramGuide* g = guide_->Grid();
  g->SetNow(now);
  g->SetStart(start);
  // The cursor moves only when it lies before the new start: it moves to now, or to start when now
  // is not later than start.
  if (g->Cursor() < start) g->SetCursor(now > start ? now : start);
  g->SetRows(std::move(rows));
  guide_->UpdateDetails();
}

int64_t TApplicationDisplay::GuideStart() const { return guide_->Grid()->Start(); }

void TApplicationDisplay::SetGuideStart(int64_t start) {
  std::lock_guard guard(SceneLock());
  guide_->Grid()->SetStart(start);
  // The cursor is kept at or after the new start.
  guide_->Grid()->SetCursor(std::max(guide_->Grid()->Cursor(), start));
  guide_->UpdateDetails();
}

int TApplicationDisplay::GuideSelectedRow() const { return guide_->Grid()->SelectedRow(); }

void TApplicationDisplay::SelectGuideRow(int row) {
  std::lock_guard guard(SceneLock());
  guide_->Grid()->SelectRow(row);
  guide_->UpdateDetails();
}

bool TApplicationDisplay::GuideSelection(int& row, int& cell) const {
  std::lock_guard guard(SceneLock());
  const TOSDProgramGuide* g = guide_->Grid();
  const TGuideCell* c = g->Selected();
  if (!c) return false;
  row = g->SelectedRow();
  // The cell index is the selected cell's offset within the selected row's Cells array.
  cell = int(c - g->Rows()[size_t(row)].Cells.data());
  return true;
}

std::string TApplicationDisplay::GuideDetailTitle() const {
  std::lock_guard guard(SceneLock());
  return guide_->DetailTitle();
}

void TApplicationDisplay::ListItemChosen(int32_t tag, int32_t value1, int32_t value2) {
  if (OnListItemChosen) OnListItemChosen(tag, value1, value2);
}

void TApplicationDisplay::CheckItemChosen(int32_t tag, int32_t value1, int32_t value2) {
  if (OnCheckItemChosen) OnCheckItemChosen(tag, value1, value2);
}

void TApplicationDisplay::TeletextPointer(float fx, float fy, bool click) {
  if (OnTeletextPointer) OnTeletextPointer(fx, fy, click);
}

}  // namespace orvane
