// The application display: timed panels on a manual clock, the info bar's
// auto-hide, layout at several display sizes, the buttons' commands and a
// rendered frame with the status message over the video picture.
#include <gtest/gtest.h>

#include <QImage>

#include <cmath>
#include <limits>

#include "osd/app_display.h"
#include "osd/app_display_lists.h"
#include "osd/osd_demo.h"
#include "osd/osd_software_renderer.h"

namespace orvane {
namespace {

struct TAppDisplayFixture : ::testing::Test {
  TManualOSDClock clock{10000};
  TFontManager fonts;
  TOSDTextureManager textures;
  std::unique_ptr<TApplicationDisplay> display;
  TOSDDrawList list;
  std::vector<int> commands;

  void SetUp() override { Make(1280, 720); }
  void Make(int w, int h) {
    display = std::make_unique<TApplicationDisplay>(&fonts, &textures, &clock);
    display->SetDisplaySize(float(w), float(h));
    display->OnCommand = [this](int code) { commands.push_back(code); };
  }
  // Moves the clock and draws a frame (timed hiding runs while drawing).
  void At(int64_t ms) {
    clock.Set(10000 + ms);
    display->DrawFrame(list);
  }
  bool Showing(TAppPanel p) const { return display->PanelShowing(p); }
  int State(TAppPanel p) const { return display->Panel(p)->State(); }
  // Hovers and clicks the button that sends `code` (buttons take the click once hot).
  void Click(int code) {
    TOSDButton* b = display->ButtonFor(code);
    ASSERT_NE(b, nullptr) << code;
    auto [x, y] = b->AbsolutePosition();
    x += b->Width() / 2;
    y += b->Height() / 2;
    display->MouseMove(x, y);
    display->MouseDown(x, y);
    display->MouseUp(x, y);
  }
};

TEST_F(TAppDisplayFixture, StatusMessageSplitsLinesShowsForItsTimeThenFadesOut) {
  display->ShowStatusMessage("All capable DVB Adapters are busy.\nNo free Device has been found!", 1500);
  EXPECT_EQ(display->StatusMessageText(), "All capable DVB Adapters are busy.\nNo free Device has been found!");
  EXPECT_EQ(display->StatusMessageLines(),
            (std::vector<std::string>{"All capable DVB Adapters are busy.", "No free Device has been found!"}));
  EXPECT_EQ(State(TAppPanel::StatusMessage), TOSDPanel::FadingIn);
  At(300);
  EXPECT_EQ(State(TAppPanel::StatusMessage), TOSDPanel::Shown);
  At(1499);
  EXPECT_TRUE(Showing(TAppPanel::StatusMessage));
  At(1500);
  EXPECT_EQ(State(TAppPanel::StatusMessage), TOSDPanel::FadingOut);
  At(1650);
  EXPECT_EQ(State(TAppPanel::StatusMessage), TOSDPanel::FadingOut);
  At(1800);  // 1.5 s plus the 300 ms fade
  EXPECT_EQ(State(TAppPanel::StatusMessage), TOSDPanel::Hidden);

  // 0 ms stays until replaced; a new message restarts the time; empty hides.
  display->ShowStatusMessage("stays", 0);
  At(60000);
  EXPECT_TRUE(Showing(TAppPanel::StatusMessage));
  display->ShowStatusMessage("again", 1000);
  At(60900);
  EXPECT_TRUE(Showing(TAppPanel::StatusMessage));
  At(61000);
  EXPECT_FALSE(Showing(TAppPanel::StatusMessage));
  display->ShowStatusMessage("x", 0);
  display->ShowStatusMessage("", 0);
  EXPECT_FALSE(Showing(TAppPanel::StatusMessage));
}

TEST_F(TAppDisplayFixture, LongMessagesWrapAndKeepEveryLineInsideThePanel) {
  Make(320, 240);
  std::string text;
  for (int i = 0; i < 6; ++i) text += "Line " + std::to_string(i) + " with some words to wrap\n";
  text += "last";
  display->ShowStatusMessage(text, 0);
  const auto lines = display->StatusMessageLines();
  ASSERT_GE(lines.size(), 7u);
  EXPECT_EQ(lines.back(), "last");
  // Every line lies inside the panel, none outside the display.
  const TOSDRect panel = display->PanelRect(TAppPanel::StatusMessage);
  display->DrawFrame(list);
  for (const TOSDQuad& q : list.quads) {
    if (q.y0 < panel.top - 0.5f || q.y1 > panel.bottom + 0.5f) {
      // Only the video and other panels may lie outside; none shows here.
      ADD_FAILURE() << "quad outside the message panel at y " << q.y0 << ".." << q.y1;
      break;
    }
  }
}

TEST_F(TAppDisplayFixture, VolumeClampsAndHidesAfterThreeSeconds) {
  struct Case {
    double in, out;
  } cases[] = {{45, 45}, {150, 100}, {-5, 0}, {std::numeric_limits<double>::quiet_NaN(), 0}, {100, 100}};
  for (const Case& c : cases) {
    display->ShowVolume(c.in, false);
    EXPECT_DOUBLE_EQ(display->VolumeValue(), c.out) << c.in;
  }
  display->ShowVolume(30, true);
  EXPECT_TRUE(display->VolumeMuted());
  EXPECT_TRUE(Showing(TAppPanel::Volume));
  At(2999);
  EXPECT_TRUE(Showing(TAppPanel::Volume));
  At(3000);
  EXPECT_FALSE(Showing(TAppPanel::Volume));
  // Another change while it shows restarts the three seconds.
  At(10000);
  display->ShowVolume(50, false);
  At(12000);
  display->ShowVolume(55, false);
  At(14500);
  EXPECT_TRUE(Showing(TAppPanel::Volume));
  At(15000);
  EXPECT_FALSE(Showing(TAppPanel::Volume));
}

TEST_F(TAppDisplayFixture, ChannelChangeShowsNameInfoAndControlsThenAutoHides) {
  display->SetChannel("Das Erste HD");
  display->SetProgramInfo("20:00 Tagesschau", "20:15 Tatort", 0.4);
  display->ShowChannelChange();
  EXPECT_EQ(display->ChannelName(), "Das Erste HD");
  EXPECT_EQ(display->InfoLine(0), "20:00 Tagesschau");
  EXPECT_EQ(display->InfoLine(1), "20:15 Tatort");
  EXPECT_NEAR(display->Progress(), 0.4, 1e-6);
  for (TAppPanel p : {TAppPanel::InfoBar, TAppPanel::Controls, TAppPanel::ChannelLogo}) EXPECT_TRUE(Showing(p));
  EXPECT_FALSE(Showing(TAppPanel::TopBar));  // only in full screen or widget mode
  At(2999);
  EXPECT_TRUE(Showing(TAppPanel::InfoBar));
  At(3000);
  for (TAppPanel p : {TAppPanel::InfoBar, TAppPanel::Controls, TAppPanel::ChannelLogo}) EXPECT_FALSE(Showing(p));

  // The logo panel is wider for a longer name and never shows without one.
  const float shortWidth = display->PanelRect(TAppPanel::ChannelLogo).Width();
  display->SetChannel("Das Erste HD - Regionalprogramm");
  EXPECT_GT(display->PanelRect(TAppPanel::ChannelLogo).Width(), shortWidth);
  display->SetChannel("");
  display->ShowChannelChange();
  EXPECT_TRUE(Showing(TAppPanel::InfoBar));
  EXPECT_FALSE(Showing(TAppPanel::ChannelLogo));
}

TEST_F(TAppDisplayFixture, PointerInTheBottomBandKeepsTheInfoBarAndLeavingArmsTheAutoHide) {
  display->SetChannel("ZDF");
  const float band = 120 * display->UIScale();
  display->MouseMove(600, 720 - band / 2);  // into the bottom band
  EXPECT_TRUE(Showing(TAppPanel::InfoBar));
  EXPECT_TRUE(Showing(TAppPanel::ChannelLogo));
  At(20000);  // resting there: it stays
  EXPECT_TRUE(Showing(TAppPanel::InfoBar));
  display->MouseMove(600, 300);  // above it: 3 s from now
  At(22999);
  EXPECT_TRUE(Showing(TAppPanel::InfoBar));
  At(23000);
  EXPECT_FALSE(Showing(TAppPanel::InfoBar));

  // The top band counts only when the top bars are allowed; they come along.
  display->MouseMove(600, 20);
  EXPECT_FALSE(Showing(TAppPanel::InfoBar));
  display->SetTopBarsAllowed(true);
  display->MouseMove(601, 20);
  EXPECT_TRUE(Showing(TAppPanel::InfoBar));
  EXPECT_TRUE(Showing(TAppPanel::TopBar));
  display->SetTopBarsAllowed(false);
  EXPECT_FALSE(Showing(TAppPanel::TopBar));

  // With pointer pop-up switched off the band shows nothing.
  display->ShowInfoBar(false);
  display->SetPointerShowsInfoBar(false);
  display->MouseMove(600, 719);
  EXPECT_FALSE(Showing(TAppPanel::InfoBar));
}

TEST_F(TAppDisplayFixture, StatusIconsFollowTheirFlagsAndTheRecordIndicatorItsTime) {
  display->SetRecordIndicator(2, 7000);
  EXPECT_TRUE(Showing(TAppPanel::RecordIcon));
  EXPECT_EQ(display->RecordIndicator(), 2);
  EXPECT_EQ(display->Panel(TAppPanel::RecordIcon)->ChildCount(), 1u);
  At(6999);
  EXPECT_TRUE(Showing(TAppPanel::RecordIcon));
  At(7000);
  EXPECT_FALSE(Showing(TAppPanel::RecordIcon));
  display->SetRecordIndicator(1, -1);  // until changed
  At(100000);
  EXPECT_TRUE(Showing(TAppPanel::RecordIcon));
  display->SetRecordIndicator(0, 0);
  EXPECT_FALSE(Showing(TAppPanel::RecordIcon));
  display->SetRecordIndicator(7, 1000);  // an unknown kind is none
  EXPECT_FALSE(Showing(TAppPanel::RecordIcon));

  display->SetScrambled(true);
  display->SetMutedIcon(true);
  EXPECT_TRUE(Showing(TAppPanel::ScrambledIcon));
  EXPECT_TRUE(Showing(TAppPanel::MutedIcon));
  display->SetMutedIcon(false);
  EXPECT_FALSE(Showing(TAppPanel::MutedIcon));
  // No data or no device: one icon, off only when both are clear.
  display->SetNoData(true);
  display->SetNoDevice(true);
  display->SetNoData(false);
  EXPECT_TRUE(Showing(TAppPanel::NoDataIcon));
  display->SetNoDevice(false);
  EXPECT_FALSE(Showing(TAppPanel::NoDataIcon));
}

TEST_F(TAppDisplayFixture, PanelsLieInsideTheDisplayAtEverySize) {
  const TAppPanel all[] = {TAppPanel::StatusMessage, TAppPanel::TopBar,    TAppPanel::Volume,
                           TAppPanel::RecordIcon,    TAppPanel::ScrambledIcon, TAppPanel::MutedIcon,
                           TAppPanel::NoDataIcon,    TAppPanel::InfoBar,   TAppPanel::Controls,
                           TAppPanel::ChannelLogo,   TAppPanel::Background, TAppPanel::Subtitles,
                           TAppPanel::Teletext,      TAppPanel::Guide,     TAppPanel::Menu,
                           TAppPanel::Channels,      TAppPanel::Recorded,  TAppPanel::Tune,
                           TAppPanel::Switcher,      TAppPanel::ListBox};
  for (auto [w, h] : {std::pair{1920, 1080}, {1280, 720}, {720, 480}, {640, 360}, {320, 240}, {160, 120}}) {
    Make(w, h);
    display->SetChannel("Channel with a rather long name HD");
    const float s = display->UIScale();
    for (TAppPanel p : all) {
      const TOSDRect r = display->PanelRect(p);
      SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " panel " + std::to_string(int(p)));
      EXPECT_FALSE(r.IsEmpty());
      EXPECT_GE(r.left, -1.f);  // the controls hide their left rim
      EXPECT_GE(r.top, 0.f);
      EXPECT_LE(r.right, float(w));
      EXPECT_LE(r.bottom, float(h));
      // Every child of a panel lies inside it.
      const TOSDPanel* panel = display->Panel(p);
      for (size_t i = 0; i < panel->ChildCount(); ++i) {
        const TOSDRect c = const_cast<TOSDPanel*>(panel)->ChildControl(i)->Rect();
        if (c.IsEmpty()) continue;
        EXPECT_GE(c.left, -0.01f);
        EXPECT_GE(c.top, -0.01f);
        EXPECT_LE(c.right, r.Width() + 0.01f);
        EXPECT_LE(c.bottom, r.Height() + 0.01f);
      }
    }
    // The fixed rules: info bar 73s high at the bottom, icons 45s apart,
    // the volume centred, the logo 2s from the right and 72s above the bottom.
    const TOSDRect info = display->PanelRect(TAppPanel::InfoBar);
    EXPECT_NEAR(info.Height(), 73 * s, 0.01);
    EXPECT_NEAR(info.bottom, h - 26 * s, 0.01);
    EXPECT_NEAR(display->PanelRect(TAppPanel::ScrambledIcon).top - display->PanelRect(TAppPanel::RecordIcon).top,
                45 * s, 0.01);
    const TOSDRect vol = display->PanelRect(TAppPanel::Volume);
    EXPECT_NEAR((vol.top + vol.bottom) / 2, h / 2.0, 0.01);
    const TOSDRect logo = display->PanelRect(TAppPanel::ChannelLogo);
    EXPECT_NEAR(logo.right, w - 2 * s, 0.01);
    EXPECT_NEAR(logo.bottom, h - 72 * s, 0.01);
  }
  // At 480 lines the scale is 0.736 and the info bar 53.7 pixels high.
  Make(720, 480);
  EXPECT_NEAR(display->UIScale(), 0.736, 1e-4);
  EXPECT_NEAR(display->PanelRect(TAppPanel::InfoBar).Height(), 53.73, 0.01);
}

TEST_F(TAppDisplayFixture, VideoIsFittedToTheAspectRatio) {
  Make(800, 600);
  EXPECT_NEAR(display->Video()->Rect().Height(), 450, 0.01);  // 16:9 default, letterboxed
  EXPECT_NEAR(display->Video()->Rect().top, 75, 0.01);
  display->SetAspectRatio(4.f / 3.f);
  EXPECT_NEAR(display->Video()->Rect().Height(), 600, 0.01);
  for (float bad : {0.f, -1.f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()})
    display->SetAspectRatio(bad);
  EXPECT_NEAR(display->AspectRatio(), 4.f / 3.f, 1e-6);
  display->SetAspectRatio(2.35f);
  display->SetDisplaySize(1000, 600);  // follows size changes
  EXPECT_NEAR(display->Video()->Rect().Width(), 1000, 0.01);
  EXPECT_NEAR(display->Video()->Rect().Height(), 1000 / 2.35, 0.01);
}

TEST_F(TAppDisplayFixture, ButtonsSendTheirCommandsAndFollowThePlaybackState) {
  double seekTo = -1;
  display->OnValueChanged = [&](int tag, double f) {
    if (tag == osdcmd::kSeekBar) seekTo = f;
  };
  display->ShowInfoBar(true);
  At(1000);  // faded in: panels take clicks only when shown
  for (int code : {osdcmd::kMenu, osdcmd::kRecord, osdcmd::kPlayPause, osdcmd::kVolumeUp, osdcmd::kVolumeDown,
                   osdcmd::kChannelUp, osdcmd::kChannelDown, osdcmd::kMute})
    Click(code);
  EXPECT_EQ(commands, (std::vector<int>{10, 11, 12, 13, 14, 15, 16, 18}));

  // Files: stop instead of record; the play button shows pause while playing.
  display->SetLivePlayback(false);
  EXPECT_EQ(display->ButtonFor(osdcmd::kRecord), nullptr);
  commands.clear();
  Click(osdcmd::kStop);
  EXPECT_EQ(commands, std::vector<int>{17});
  display->SetPlaying(true);
  EXPECT_EQ(display->ButtonFor(osdcmd::kPlayPause)->Texture(), textures.Find("pause_button"));
  display->SetPlaying(false);
  EXPECT_EQ(display->ButtonFor(osdcmd::kPlayPause)->Texture(), textures.Find("play_button"));

  // A click on the seek bar reports where.
  const TOSDRect info = display->PanelRect(TAppPanel::InfoBar);
  const float s = display->UIScale();
  display->MouseMove(info.right - 400, info.top + 64 * s);
  display->MouseDown(info.right - 400, info.top + 64 * s);
  EXPECT_GT(seekTo, 0.0);
  EXPECT_LT(seekTo, 1.0);

  // The top bar's buttons, once allowed.
  display->SetTopBarsAllowed(true);
  display->ShowInfoBar(true);
  At(2000);
  commands.clear();
  for (int code : {osdcmd::kOnTop, osdcmd::kMinimize, osdcmd::kMaximize, osdcmd::kClose}) Click(code);
  EXPECT_EQ(commands, (std::vector<int>{33, 32, 31, 30}));

  // Hidden panels take no clicks.
  display->ShowInfoBar(false);
  At(5000);
  commands.clear();
  Click(osdcmd::kMenu);
  EXPECT_TRUE(commands.empty());
}

TEST_F(TAppDisplayFixture, PicturesRegisteredBeforeReplaceTheDrawnOnes) {
  QImage red(72, 37, QImage::Format_ARGB32);
  red.fill(Qt::red);
  auto mine = textures.Register("rec_ico", red, 1);
  Make(1280, 720);
  display->SetRecordIndicator(1, 0);
  EXPECT_EQ(textures.Find("rec_ico"), mine);
  // Every other picture is drawn and registered under its name.
  for (const char* name : {"info_bar", "progress", "volume", "controls_back", "channel_logo", "default_logo",
                           "play_button", "pause_button", "rec_button", "stop_button", "timeshift_ico",
                           "scrambled_ico", "muted_ico", "nodata_ico"})
    EXPECT_NE(textures.Find(name), nullptr) << name;
  EXPECT_EQ(textures.Find("volume")->Frames(), 2);
  EXPECT_EQ(textures.Find("play_button")->Frames(), 5);

  // A logo image becomes the "customlogo" texture; none gives the default.
  QImage logo(100, 50, QImage::Format_ARGB32);
  logo.fill(Qt::green);
  display->SetLogo(std::make_shared<const QImage>(logo));
  EXPECT_TRUE(display->HasCustomLogo());
  EXPECT_NE(textures.Find("customlogo"), nullptr);
  display->SetLogo(nullptr);
  EXPECT_FALSE(display->HasCustomLogo());
  display->SetLogo(std::make_shared<const QImage>());
  EXPECT_FALSE(display->HasCustomLogo());
  display->SetLogoName("customlogo");
  EXPECT_TRUE(display->HasCustomLogo());
  display->SetLogoName("no such logo");
  EXPECT_FALSE(display->HasCustomLogo());
}

// Mean colour of a rectangle.
std::array<double, 3> Mean(const QImage& img, QRect r) {
  std::array<double, 3> sum{0, 0, 0};
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x) {
      const QRgb p = img.pixel(x, y);
      sum[0] += qRed(p), sum[1] += qGreen(p), sum[2] += qBlue(p);
    }
  const double n = double(r.width()) * r.height();
  return {sum[0] / n, sum[1] / n, sum[2] / n};
}

TEST_F(TAppDisplayFixture, RenderedFrameShowsTheMessageOverThePicture) {
  Make(640, 360);
  auto source = std::make_shared<TOSDVideoSource>();
  display->SetVideoSource(source);
  TTestPicture picture(320, 180);
  source->Push(picture.Frame(0));
  TOSDSoftwareRenderer renderer;
  QImage plain, withMessage;
  display->DrawFrame(list);
  renderer.Render(list, plain);

  display->ShowStatusMessage("Recording started\nsecond line", 0);
  At(1000);
  ASSERT_EQ(State(TAppPanel::StatusMessage), TOSDPanel::Shown);
  display->DrawFrame(list);
  renderer.Render(list, withMessage);
  withMessage.save("/tmp/orvane_app_display_message.png");  // for a look by hand

  ASSERT_EQ(plain.size(), QSize(640, 360));
  // Without the message the top strip is the first colour bars (white, yellow).
  const auto bars = Mean(plain, QRect(100, 30, 20, 10));
  EXPECT_GT(bars[0], 150);
  // With it, the dark plate covers the picture in the middle of the strip,
  // white letters lie on it, and the picture below is untouched.
  const TOSDRect panel = display->PanelRect(TAppPanel::StatusMessage);
  const QRect area(int(panel.left), int(panel.top), int(panel.Width()), int(panel.Height()));
  int changed = 0, white = 0, dark = 0;
  for (int y = area.top(); y < area.bottom(); ++y)
    for (int x = area.left(); x < area.right(); ++x) {
      const QRgb a = plain.pixel(x, y), b = withMessage.pixel(x, y);
      changed += a != b;
      white += qRed(b) > 230 && qGreen(b) > 230 && qBlue(b) > 230 && a != b;
      dark += qGray(b) < qGray(a) - 40;
    }
  EXPECT_GT(changed, area.width() * area.height() / 8);
  EXPECT_GT(dark, area.width() * area.height() / 10);
  EXPECT_GT(white, 100);
  // The plate fits the text: the panel's outer ends show the picture.
  for (int y = area.top(); y < area.bottom(); ++y)
    EXPECT_EQ(plain.pixel(area.left() + 2, y), withMessage.pixel(area.left() + 2, y)) << y;
  int belowDiff = 0;
  for (int y = int(panel.bottom) + 2; y < 360; ++y)
    for (int x = 0; x < 640; ++x) belowDiff += plain.pixel(x, y) != withMessage.pixel(x, y);
  EXPECT_EQ(belowDiff, 0);

  // The info bar draws over the bottom of the picture.
  display->SetChannel("Das Erste HD");
  display->SetProgramInfo("20:00 Tagesschau", "20:15 Tatort: Borowski und der Schatten", 0.6);
  display->SetInfoIcons(true, true, false);
  display->SetScrambled(true);
  display->ShowVolume(70, false);
  display->ShowChannelChange();
  At(2000);
  QImage withInfo;
  display->DrawFrame(list);
  renderer.Render(list, withInfo);
  withInfo.save("/tmp/orvane_app_display_info.png");
  const int y = 360 - int(40 * display->UIScale());
  int infoDiff = 0;
  for (int x = 0; x < 640; ++x) infoDiff += plain.pixel(x, y) != withInfo.pixel(x, y);
  EXPECT_GT(infoDiff, 600);
}

// The subtitle decoder's canvas (720 x 576) is stretched over the video
// picture: an opaque block lands where the canvas puts it, a half-transparent
// one blends with the picture, the rest of the picture is untouched, and a
// null canvas hides the panel again.
TEST_F(TAppDisplayFixture, SubtitleCanvasIsLaidOverThePicture) {
  Make(640, 360);
  auto source = std::make_shared<TOSDVideoSource>();
  display->SetVideoSource(source);
  TTestPicture picture(320, 180);
  source->Push(picture.Frame(0));
  TOSDSoftwareRenderer renderer;
  QImage plain, withSubs, hidden;
  display->DrawFrame(list);
  renderer.Render(list, plain);

  QImage canvas(720, 576, QImage::Format_ARGB32);
  canvas.fill(0);
  for (int y = 500; y < 540; ++y)
    for (int x = 0; x < 80; ++x) {
      canvas.setPixel(360 + x, y, 0xFFFF0000u);  // opaque red
      canvas.setPixel(100 + x, y, 0x80000000u);  // half-transparent black
    }
  display->SetSubtitle(std::make_shared<const QImage>(canvas));
  At(1);  // no fade: shown in full one tick later
  EXPECT_EQ(State(TAppPanel::Subtitles), TOSDPanel::Shown);
  display->DrawFrame(list);
  renderer.Render(list, withSubs);
  // The picture area is the whole display (16:9): canvas x * 640/720, y * 360/576.
  const QRgb red = withSubs.pixel(338, 325);
  EXPECT_GT(qRed(red), 220);
  EXPECT_LT(qGreen(red), 30);
  EXPECT_LT(qBlue(red), 30);
  const QRgb under = plain.pixel(124, 325), blended = withSubs.pixel(124, 325);
  EXPECT_NEAR(qGray(blended), qGray(under) / 2, 16);
  int elsewhere = 0;
  for (int y = 0; y < 300; ++y)
    for (int x = 0; x < 640; ++x) elsewhere += plain.pixel(x, y) != withSubs.pixel(x, y);
  EXPECT_EQ(elsewhere, 0);

  display->SetSubtitle(nullptr);
  At(2);
  EXPECT_EQ(State(TAppPanel::Subtitles), TOSDPanel::Hidden);
  display->DrawFrame(list);
  renderer.Render(list, hidden);
  EXPECT_EQ(hidden, plain);
}

}  // namespace
}  // namespace orvane

namespace orvane {
namespace {

TEST_F(TAppDisplayFixture, NumberEntryKeepsFourDigitsAndClosesAfterTheLastIsRemoved) {
  std::vector<int> reported;
  display->OnNumberEntryChanged = [&](int n) { reported.push_back(n); };
  display->TuneReset();
  for (int d : {1, 2, 3, 4, 5}) display->TuneDigit(d);
  EXPECT_EQ(display->TuneNumber(), 1234);
  EXPECT_EQ(reported, (std::vector<int>{1, 12, 123, 1234, 1234}));
  EXPECT_TRUE(Showing(TAppPanel::Tune));
  for (int i = 0; i < 4; ++i) display->TuneDigit(-1);
  EXPECT_EQ(display->TuneNumber(), 0);
  At(1499);
  EXPECT_TRUE(Showing(TAppPanel::Tune));
  At(1500);
  EXPECT_FALSE(Showing(TAppPanel::Tune));
  // A digit after the zero cancels the close.
  display->TuneDigit(0);
  display->TuneDigit(7);
  At(4000);
  EXPECT_TRUE(Showing(TAppPanel::Tune));
  display->SetTuneAutoClose(5000);
  At(8999);
  EXPECT_TRUE(Showing(TAppPanel::Tune));
  At(9000);
  EXPECT_FALSE(Showing(TAppPanel::Tune));
}

// Positions stay on the list when it shrinks while shown (a list reloaded,
// a guide emptied), and keys on an empty list do nothing.
TEST_F(TAppDisplayFixture, ListAndGuidePositionsAreClampedWhenTheyShrink) {
  display->ShowPanel(TAppPanel::Channels, true);
  for (int i = 0; i < 40; ++i) display->AddListItem(TAppPanel::Channels, std::to_string(i), "", i, 0, i == 39);
  EXPECT_EQ(display->ListSelected(TAppPanel::Channels), 39);
  display->ClearList(TAppPanel::Channels);
  display->AddListItem(TAppPanel::Channels, "a", "", 1, 0);
  display->AddListItem(TAppPanel::Channels, "b", "", 2, 0);
  EXPECT_EQ(display->ListSelected(TAppPanel::Channels), 0);
  display->SelectListItem(TAppPanel::Channels, 99);
  EXPECT_EQ(display->ListSelected(TAppPanel::Channels), 1);
  display->SelectListItem(TAppPanel::Channels, -5);
  EXPECT_EQ(display->ListSelected(TAppPanel::Channels), 0);
  display->ClearList(TAppPanel::Channels);
  EXPECT_FALSE(display->PanelKey(TAppPanel::Channels, TOSDKey::Enter));
  At(0);

  auto rows = [](int n) {
    std::vector<TGuideRow> out;
    for (int i = 0; i < n; ++i) out.push_back({"Channel " + std::to_string(i), i + 1, {{1000, 2800, "A", "", ""}, {2800, 4600, "B", "", ""}}});
    return out;
  };
  display->ShowPanel(TAppPanel::Guide, true);
  display->SetGuideRows(rows(30), 1000, 1500);
  display->SelectGuideRow(29);
  EXPECT_EQ(display->GuideSelectedRow(), 29);
  display->DrawFrame(list);
  display->SetGuideRows(rows(2), 1000, 1500);
  EXPECT_EQ(display->GuideSelectedRow(), 1);
  int row = -1, cell = -1;
  ASSERT_TRUE(display->GuideSelection(row, cell));
  EXPECT_EQ(cell, 0);
  EXPECT_TRUE(display->PanelKey(TAppPanel::Guide, TOSDKey::Right));
  ASSERT_TRUE(display->GuideSelection(row, cell));
  EXPECT_EQ(cell, 1);
  EXPECT_EQ(display->GuideDetailTitle(), "Title: B");
  display->SetGuideRows(rows(0), 1000, 1500);
  EXPECT_EQ(display->GuideSelectedRow(), -1);
  EXPECT_FALSE(display->GuideSelection(row, cell));
  EXPECT_FALSE(display->PanelKey(TAppPanel::Guide, TOSDKey::Down));
  display->DrawFrame(list);  // nothing to draw, nothing read past the rows
}

TEST_F(TAppDisplayFixture, MenuKeysAndHiddenListsTakeNoInput) {
  std::vector<std::pair<int, int>> chosen;
  display->OnListItemChosen = [&](int tag, int32_t v1, int32_t) { chosen.push_back({tag, v1}); };
  // The menu: Down gives the first button the focus, Enter sends its command.
  display->ShowPanel(TAppPanel::Menu, true);
  EXPECT_EQ(display->MenuFocus(), -1);
  display->PanelKey(TAppPanel::Menu, TOSDKey::Down);
  display->PanelKey(TAppPanel::Menu, TOSDKey::Down);
  EXPECT_EQ(display->MenuFocus(), 1);
  display->PanelKey(TAppPanel::Menu, TOSDKey::Enter);
  EXPECT_EQ(commands, (std::vector<int>{osdcmd::kGuide}));
  display->PanelKey(TAppPanel::Menu, TOSDKey::Up);
  display->PanelKey(TAppPanel::Menu, TOSDKey::Up);  // round to the last
  EXPECT_EQ(display->MenuFocus(), 4);

  // A hidden channels panel takes no click; shown, the same click chooses.
  display->AddListItem(TAppPanel::Channels, "1 One", "", 11, 0);
  const TOSDRect r = display->PanelRect(TAppPanel::Channels);
  const float s = display->UIScale();
  const float x = (r.left + r.right) / 2, y = r.top + 52 * s + 6 * s + 20 * s;
  At(0);
  display->MouseMove(x, y);
  display->MouseDown(x, y);
  EXPECT_TRUE(chosen.empty());
  display->ShowPanel(TAppPanel::Channels, true);
  At(500);  // faded in
  display->MouseMove(x, y);
  display->MouseDown(x, y);
  EXPECT_EQ(chosen, (std::vector<std::pair<int, int>>{{osdcmd::kListChannels, 11}}));
  // Its close button sends 100.
  At(1000);
  Click(osdcmd::kHideChannels);
  EXPECT_EQ(commands.back(), osdcmd::kHideChannels);
}

}  // namespace
}  // namespace orvane
