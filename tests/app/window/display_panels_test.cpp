// The application display's panels in the real window on the demo
// multiplex, driven by keys and by the mouse: each panel opens, navigates and
// runs its command; the command numbers of "-x" run their actions.
#include <QMenu>
#include <QTest>
#include <QWheelEvent>

#include <set>

#include "app/scanner_page.h"
#include "app/actions.h"
#include "app/display_models.h"
#include "osd/app_display.h"
#include "window_fixture.h"

namespace orvane {
namespace {

// Share of dark pixels in a rectangle of the picture (the panels are dark
// plates, the demo's test pictures are bright).
double DarkShare(const QImage& image, const TOSDRect& r) {
  const QImage img = image.convertToFormat(QImage::Format_RGB32);
  int dark = 0, total = 0;
  for (int y = int(r.top) + 2; y < int(r.bottom) - 2 && y < img.height(); y += 3)
    for (int x = int(r.left) + 2; x < int(r.right) - 2 && x < img.width(); x += 3) {
      if (x < 0 || y < 0) continue;
      ++total;
      if (QColor::fromRgb(img.pixel(x, y)).valueF() < 0.35) ++dark;
    }
  return total ? double(dark) / total : 0;
}

const TBaseChannel* FirstWhere(const std::function<bool(const TBaseChannel&)>& pred) {
  for (int i = 0; i < ChannelList().Count(); ++i)
    if (const TBaseChannel* ch = ChannelList().Get(i); ch && ch->IsMainChannel() && pred(*ch)) return ch;
  return nullptr;
}

// A guide with three half-hour programmes per channel around now, and a
// scheduler that keeps the timers it is given.
class TFakeGuide : public IGuideModel {
 public:
  int64_t Base = 0;
  std::vector<TGuideProgramme> Programmes(const TBaseChannel& channel, int64_t, int64_t) override {
    std::vector<TGuideProgramme> out;
    for (int i = 0; i < 3; ++i) {
      TGuideProgramme p;
      p.Start = Base + i * 1800;
      p.End = p.Start + 1800;
      p.Title = channel.Name() + " show " + std::to_string(i);
      p.Genre = "Magazine";
      p.Description = "Part " + std::to_string(i);
      out.push_back(p);
    }
    return out;
  }
};

class TFakeScheduler : public ISchedulerModel {
 public:
  std::vector<TTimerRequest> Timers;
  bool AddTimer(const TTimerRequest& t) override {
    Timers.push_back(t);
    return true;
  }
  bool Recording() const override { return false; }
};

class DisplayPanelsTest : public MainWindowTest {
 protected:
  void Key(TfrmMain& w, int key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QTest::keyClick(&w, Qt::Key(key), mods);
    QApplication::processEvents();
  }
  // Clicks a point of the display (display pixels are widget pixels).
  void Click(TfrmMain& w, float x, float y) {
    QTest::mouseMove(w.VideoWidget(), QPoint(int(x), int(y)));
    QApplication::processEvents();
    QTest::mouseClick(w.VideoWidget(), Qt::LeftButton, Qt::NoModifier, QPoint(int(x), int(y)));
    QApplication::processEvents();
  }
  // The window, playing the first channel (an earlier test may have left
  // another as the one shown last).
  std::unique_ptr<TfrmMain> OpenFirst() {
    auto w = Open();
    if (w->Switcher().Channel() != ChannelList().Get(0) && Current(*w) != ChannelList().Get(0)->Name())
      w->SwitchChannel(ChannelList().Get(0), true);
    EXPECT_TRUE(NewPictures(*w, w->RendererGeneration(), 3));
    return w;
  }
  // Points at the button that sends `code` until it takes the pointer, then clicks it.
  void ClickButton(TfrmMain& w, int code) {
    TOSDButton* b = w.Display().ButtonFor(code);
    ASSERT_NE(b, nullptr) << code;
    const auto [x, y] = b->AbsolutePosition();
    const QPoint at(int(x + b->Width() / 2), int(y + b->Height() / 2));
    ASSERT_TRUE(WaitFor([&] {
      QTest::mouseMove(w.VideoWidget(), at);
      QApplication::processEvents();
      return b->Focused();
    }, 10000)) << "button " << code << " never took the pointer";
    QTest::mouseClick(w.VideoWidget(), Qt::LeftButton, Qt::NoModifier, at);
    QApplication::processEvents();
  }
  bool Showing(TfrmMain& w, TAppPanel p) { return w.Display().PanelShowing(p); }
  // Lets fades finish so that the panels take input.
  void Settle(TfrmMain& w, TAppPanel p) {
    const uint64_t frames = w.FramesDrawn();
    EXPECT_TRUE(WaitFor([&] { return w.Display().Panel(p)->State() == TOSDPanel::Shown && w.FramesDrawn() > frames + 2; }, 10000)) << int(p);
  }
};

TEST_F(DisplayPanelsTest, ChannelListSwitchesByKeysAndByMouse) {
  auto w = OpenFirst();
  Key(*w, Qt::Key_C);
  ASSERT_TRUE(Showing(*w, TAppPanel::Channels));
  EXPECT_EQ(w->Display().SelectedTabCode(TAppPanel::Channels), osdcmd::kGroupTV);  // no favourites
  int tv = 0;
  for (int i = 0; i < ChannelList().Count(); ++i) tv += (ChannelList().Get(i)->Rec.Flags & kFlagVideo) ? 1 : 0;
  EXPECT_EQ(w->Display().ListCount(TAppPanel::Channels), tv);
  EXPECT_EQ(w->Display().ListSelected(TAppPanel::Channels), 0);  // the channel shown
  Settle(*w, TAppPanel::Channels);
  EXPECT_GT(DarkShare(w->VideoWidget()->grab().toImage(), w->Display().PanelRect(TAppPanel::Channels)), 0.5);

  // Down, Enter: the second TV channel plays; the panel stays for more.
  Key(*w, Qt::Key_Down);
  Key(*w, Qt::Key_Return);
  ASSERT_TRUE(WaitFor([&] { return Current(*w) == ChannelList().Get(1)->Name(); }, 10000));
  EXPECT_TRUE(Showing(*w, TAppPanel::Channels));

  // Tab cycles favourites -> TV -> radio -> favourites.
  Key(*w, Qt::Key_Tab);
  EXPECT_EQ(w->Display().SelectedTabCode(TAppPanel::Channels), osdcmd::kGroupRadio);
  EXPECT_EQ(w->Display().ListItemText(TAppPanel::Channels, 0).find("Orvane Radio") != std::string::npos, true);
  Key(*w, Qt::Key_Tab);
  EXPECT_EQ(w->Display().SelectedTabCode(TAppPanel::Channels), osdcmd::kGroupFavourites);
  EXPECT_EQ(w->Display().ListCount(TAppPanel::Channels), 0);
  Key(*w, Qt::Key_F2);  // F2 goes to the panel, not to an action
  EXPECT_EQ(w->Display().SelectedTabCode(TAppPanel::Channels), osdcmd::kGroupTV);

  // By mouse: a click on the first row plays that channel; the close button closes.
  const TOSDRect panel = w->Display().PanelRect(TAppPanel::Channels);
  Click(*w, (panel.left + panel.right) / 2, panel.top + 8 * w->Display().UIScale() + 44 * w->Display().UIScale() +
                                                 (6 + 20) * w->Display().UIScale());
  ASSERT_TRUE(WaitFor([&] { return Current(*w) == ChannelList().Get(0)->Name(); }, 10000));
  ClickButton(*w, osdcmd::kHideChannels);
  EXPECT_TRUE(WaitFor([&] { return !Showing(*w, TAppPanel::Channels); }, 5000));
  Key(*w, Qt::Key_C);
  Key(*w, Qt::Key_Escape);
  EXPECT_FALSE(Showing(*w, TAppPanel::Channels));
  w->close();
}

TEST_F(DisplayPanelsTest, NumberEntrySwitchesToChannelN) {
  auto w = OpenFirst();
  const TBaseChannel* target = ChannelList().Get(2);
  ASSERT_NE(target, nullptr);
  ASSERT_GT(target->Number, 0);
  for (char c : std::to_string(target->Number)) Key(*w, Qt::Key_0 + (c - '0'));
  ASSERT_TRUE(Showing(*w, TAppPanel::Tune));
  EXPECT_EQ(w->Display().TuneNumber(), target->Number);
  ASSERT_TRUE(WaitFor([&] { return w->Display().ListCount(TAppPanel::Tune) >= 1; }, 5000));
  EXPECT_NE(w->Display().ListItemText(TAppPanel::Tune, 0).find(target->Name()), std::string::npos);
  Key(*w, Qt::Key_Return);
  ASSERT_TRUE(WaitFor([&] { return Current(*w) == target->Name(); }, 10000));
  EXPECT_FALSE(Showing(*w, TAppPanel::Tune));

  // At most four digits; Backspace removes them; at 0 the panel closes by itself.
  for (int k : {Qt::Key_1, Qt::Key_2, Qt::Key_3, Qt::Key_4, Qt::Key_5}) Key(*w, k);
  EXPECT_EQ(w->Display().TuneNumber(), 1234);
  for (int i = 0; i < 4; ++i) Key(*w, Qt::Key_Backspace);
  EXPECT_EQ(w->Display().TuneNumber(), 0);
  EXPECT_TRUE(WaitFor([&] { return !Showing(*w, TAppPanel::Tune); }, 10000));
  // Escape with nothing entered closes at once.
  Key(*w, Qt::Key_7);
  Key(*w, Qt::Key_Escape);
  Key(*w, Qt::Key_Escape);
  EXPECT_FALSE(Showing(*w, TAppPanel::Tune));
  w->close();
}

TEST_F(DisplayPanelsTest, TeletextPanelShowsPage100AndTakesPageNumbers) {
  auto w = OpenFirst();
  ASSERT_TRUE(IsValidPID(ChannelList().Get(0)->Rec.TelePID)) << "the first demo channel carries teletext";
  Key(*w, Qt::Key_T);
  ASSERT_TRUE(Showing(*w, TAppPanel::Teletext));
  EXPECT_EQ(w->Display().TeletextPageNumber(), "100");
  ASSERT_TRUE(WaitFor([&] { return w->Display().TeletextHasPage(); }, 20000)) << "page 100 never arrived";
  Settle(*w, TAppPanel::Teletext);
  const QImage shot = w->VideoWidget()->grab().toImage();
  EXPECT_GT(DarkShare(shot, w->Display().TeletextPageRect()), 0.3);
  // Digits enter a page number; 101 shows page 101.
  Key(*w, Qt::Key_1);
  EXPECT_EQ(w->Display().TeletextPageNumber(), "1--");
  Key(*w, Qt::Key_0);
  Key(*w, Qt::Key_1);
  EXPECT_EQ(w->TeletextPage(), 101);
  EXPECT_EQ(w->Display().TeletextPageNumber(), "101");
  // The back button (53) returns to 100, by mouse.
  ClickButton(*w, osdcmd::kTeletextBack);
  EXPECT_TRUE(WaitFor([&] { return w->TeletextPage() == 100; }, 5000));
  // Page Up still changes the channel while teletext shows.
  Key(*w, Qt::Key_PageUp);
  EXPECT_EQ(Current(*w), ChannelList().Get(ChannelList().Count() - 1)->Name());
  Key(*w, Qt::Key_Escape);
  EXPECT_FALSE(Showing(*w, TAppPanel::Teletext));
  w->close();
}

TEST_F(DisplayPanelsTest, MenuByKeysAndMouseAndSwitcherPicksTheAudioTrack) {
  auto w = OpenFirst();
  Key(*w, Qt::Key_M);
  ASSERT_TRUE(Showing(*w, TAppPanel::Menu));
  // Down twice and Enter: "Recordings" (22).
  Key(*w, Qt::Key_Down);
  Key(*w, Qt::Key_Down);
  EXPECT_EQ(w->Display().MenuFocus(), 1);
  Key(*w, Qt::Key_Down);
  Key(*w, Qt::Key_Return);
  ASSERT_TRUE(WaitFor([&] { return Showing(*w, TAppPanel::Recorded); }, 5000));
  Key(*w, Qt::Key_Escape);
  EXPECT_FALSE(Showing(*w, TAppPanel::Recorded));
  // By mouse: the menu button, then "Teletext".
  w->Display().ShowInfoBar(true);
  Settle(*w, TAppPanel::Controls);
  ClickButton(*w, osdcmd::kMenuPanel);
  ASSERT_TRUE(WaitFor([&] { return Showing(*w, TAppPanel::Menu); }, 5000));
  Settle(*w, TAppPanel::Menu);
  ClickButton(*w, osdcmd::kTeletext);
  ASSERT_TRUE(WaitFor([&] { return Showing(*w, TAppPanel::Teletext); }, 5000));
  Key(*w, Qt::Key_T);

  // The switcher on the channel with two audio tracks: the second plays.
  const TBaseChannel* two = FirstWhere([](const TBaseChannel& c) { return c.SubChannelCount() >= 2; });
  ASSERT_NE(two, nullptr) << "a demo channel with two audio tracks";
  ASSERT_TRUE(w->SwitchChannel(two, true));
  Key(*w, Qt::Key_L);
  ASSERT_TRUE(Showing(*w, TAppPanel::Switcher));
  ASSERT_EQ(w->Display().ListCount(TAppPanel::Switcher), two->SubChannelCount());
  EXPECT_EQ(w->Display().ListSelected(TAppPanel::Switcher), 0);
  Key(*w, Qt::Key_Down);
  Key(*w, Qt::Key_Return);
  EXPECT_TRUE(WaitFor([&] { return w->Switcher().Channel()->Rec.APID == two->SubChannel(1)->Rec.APID; }, 10000));
  // Next Audio Track (command 10) goes round to the first.
  EXPECT_TRUE(w->RunCommand(10));
  EXPECT_TRUE(WaitFor([&] { return w->Switcher().Channel()->Rec.APID == two->Rec.APID; }, 10000));
  w->close();
}

TEST_F(DisplayPanelsTest, GuideGridNavigatesAndRecordsOnce) {
  auto w = OpenFirst();
  TFakeGuide guide;
  const int64_t now = QDateTime::currentSecsSinceEpoch();
  guide.Base = now - now % 1800;
  TFakeScheduler scheduler;
  w->SetGuideModel(&guide);
  w->SetSchedulerModel(&scheduler);
  Key(*w, Qt::Key_E);
  ASSERT_TRUE(Showing(*w, TAppPanel::Guide));
  EXPECT_EQ(w->Display().SelectedTabCode(TAppPanel::Guide), osdcmd::kGuideView3);
  ASSERT_GE(w->GuideChannels().size(), 2u);
  EXPECT_EQ(w->Display().GuideSelectedRow(), 0);
  const std::string first = w->GuideChannels()[0]->Name(), second = w->GuideChannels()[1]->Name();
  EXPECT_EQ(w->Display().GuideDetailTitle(), "Title: " + first + " show 0");
  Key(*w, Qt::Key_Right);
  EXPECT_EQ(w->Display().GuideDetailTitle(), "Title: " + first + " show 1");
  Key(*w, Qt::Key_Down);
  EXPECT_EQ(w->Display().GuideSelectedRow(), 1);
  EXPECT_EQ(w->Display().GuideDetailTitle(), "Title: " + second + " show 1");
  for (int i = 0; i < 10; ++i) Key(*w, Qt::Key_Down);  // clamped to the rows
  EXPECT_EQ(w->Display().GuideSelectedRow(), int(w->GuideChannels().size()) - 1);
  Key(*w, Qt::Key_Up);
  while (w->Display().GuideSelectedRow() > 1) Key(*w, Qt::Key_Up);

  // Enter: the scheduler's choices; "Record once" adds a timer.
  Key(*w, Qt::Key_Return);
  ASSERT_TRUE(Showing(*w, TAppPanel::ListBox));
  ASSERT_EQ(w->Display().ListCount(TAppPanel::ListBox), 3);
  EXPECT_EQ(w->Display().ListItemText(TAppPanel::ListBox, 0), "Switch to \"" + second + "\" now");
  EXPECT_EQ(w->Display().ListItemText(TAppPanel::ListBox, 1), "Record once");
  EXPECT_EQ(w->Display().ListItemText(TAppPanel::ListBox, 2), "Do nothing");
  Key(*w, Qt::Key_Down);
  Key(*w, Qt::Key_Return);
  ASSERT_TRUE(WaitFor([&] { return !scheduler.Timers.empty(); }, 5000));
  EXPECT_EQ(scheduler.Timers[0].Name, second + " show 1");
  EXPECT_EQ(scheduler.Timers[0].Days, "-------");
  EXPECT_EQ(scheduler.Timers[0].Start, guide.Base + 1800 - 120);
  EXPECT_EQ(scheduler.Timers[0].End, guide.Base + 3600 + 120);
  EXPECT_FALSE(Showing(*w, TAppPanel::ListBox));

  // "Switch to" switches to the programme's channel.
  ASSERT_TRUE(w->SwitchChannel(w->GuideChannels()[1], true));
  Key(*w, Qt::Key_Up);
  Key(*w, Qt::Key_Return);
  ASSERT_TRUE(Showing(*w, TAppPanel::ListBox));
  Key(*w, Qt::Key_Return);  // "Switch to ... now"
  EXPECT_TRUE(WaitFor([&] { return Current(*w) == first; }, 10000));
  // The info bar shows the channel's current and next programme.
  EXPECT_EQ(w->Display().InfoLine(0), first + " show 0");
  EXPECT_EQ(w->Display().InfoLine(1), first + " show 1");
  Key(*w, Qt::Key_Escape);
  EXPECT_FALSE(Showing(*w, TAppPanel::Guide));
  w->SetGuideModel(nullptr);
  w->SetSchedulerModel(nullptr);
  w->close();
}

TEST_F(DisplayPanelsTest, RadioShowsTheBackgroundNotTheLastPicture) {
  auto w = OpenFirst();
  const TBaseChannel* radio = FirstWhere([](const TBaseChannel& c) { return !(c.Rec.Flags & kFlagVideo); });
  ASSERT_NE(radio, nullptr);
  ASSERT_TRUE(w->SwitchChannel(radio, true));
  EXPECT_TRUE(Showing(*w, TAppPanel::Background));
  Settle(*w, TAppPanel::Background);
  // No test card colours: the background, not the frozen TV picture.
  const uint64_t frames = w->FramesDrawn();
  ASSERT_TRUE(WaitFor([&] { return w->FramesDrawn() > frames + 3; }, 10000));
  EXPECT_LE(SaturatedColours(w->VideoWidget()->grab().toImage()), 1);
  Key(*w, Qt::Key_PageUp);  // back to a TV channel
  EXPECT_TRUE(w->Switcher().Channel()->Rec.Flags & kFlagVideo);
  EXPECT_FALSE(Showing(*w, TAppPanel::Background));
  w->close();
}

// Each command number of "-x" runs its action when the action's state allows
// it, and nothing else does.
TEST_F(DisplayPanelsTest, CommandNumbersRunTheirActions) {
  auto w = OpenFirst();
  const int numbers[] = {0, 6, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 25, 34, 63, 92, 93, 111,
                         11000, 11001, 11002, 11003, 11004, 11005, 11006, 11007, 11008, 14000};
  for (int n : numbers) {
    const TActionDef* def = ActionForCommand(n);
    ASSERT_NE(def, nullptr) << n;
    ASSERT_NE(w->Action(def->Name), nullptr) << def->Name;
  }
  EXPECT_FALSE(w->RunCommand(5));  // not a command number

  struct TCase {
    int number;
    bool runs;  // in the state the case leaves behind
    std::function<bool(TfrmMain&)> effect;
  };
  w->Switcher().SetVolume(40);
  const std::string first = Current(*w);
  const TCase cases[] = {
      {14, true, [](TfrmMain& m) { return m.Switcher().Volume() == 45; }},
      {14, true, [](TfrmMain& m) { return m.Switcher().Volume() == 50; }},  // twice: twice as loud
      {15, true, [](TfrmMain& m) { return m.Switcher().Volume() == 45; }},
      {25, true, [](TfrmMain& m) { return m.Switcher().Muted(); }},
      {25, true, [](TfrmMain& m) { return !m.Switcher().Muted(); }},
      {9, true, [&](TfrmMain& m) { return Current(m) == ChannelList().Get(1)->Name(); }},
      {8, true, [&](TfrmMain& m) { return Current(m) == first; }},
      {63, true, [&](TfrmMain& m) { return Current(m) == ChannelList().Get(1)->Name(); }},
      {11008, true, [](TfrmMain& m) { return m.Display().PanelShowing(TAppPanel::Teletext); }},
      {11008, true, [](TfrmMain& m) { return !m.Display().PanelShowing(TAppPanel::Teletext); }},
      {11002, true, [](TfrmMain& m) { return m.Display().PanelShowing(TAppPanel::Guide); }},
      {11002, true, [](TfrmMain& m) { return !m.Display().PanelShowing(TAppPanel::Guide); }},
      {11005, true, [](TfrmMain& m) { return m.Display().PanelShowing(TAppPanel::InfoBar); }},
      // The Scanner page opens beside the window (not modal), once.
      {11001, true, [](TfrmMain& m) { auto* p = m.findChild<TfrmScanner*>(); return p && p->isVisible(); }},
      {11001, true, [](TfrmMain& m) { return m.findChildren<TfrmScanner*>().size() == 1; }},
      {0, true, [](TfrmMain& m) { return m.Switcher().Renderer()->State() != 2; }},
      {92, true, [](TfrmMain& m) { return m.Switcher().Renderer()->State() == 2; }},
      {16, true, [](TfrmMain& m) { return m.Switcher().Renderer()->State() != 2; }},
      {16, true, [](TfrmMain& m) { return m.Switcher().Renderer()->State() == 2; }},
      // Subsystems this program does not have: hidden, never run.
      {17, false, nullptr}, {18, false, nullptr}, {34, false, nullptr}, {111, false, nullptr},
      {11003, false, nullptr}, {11006, false, nullptr}, {11007, false, nullptr},
      {12, true, nullptr}, {13, true, nullptr},  // this channel has no subtitles: nothing changes
      {93, true, [](TfrmMain& m) { return m.Switcher().Channel() == nullptr; }},
      // Channel steps need live playback.
      {9, false, nullptr}, {8, false, nullptr},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(w->RunCommand(c.number), c.runs) << c.number;
    QApplication::processEvents();
    if (c.effect) {
      EXPECT_TRUE(WaitFor([&] { return c.effect(*w); }, 10000)) << c.number;
    }
  }
  // 6: Exit closes the window.
  EXPECT_TRUE(w->RunCommand(6));
  EXPECT_TRUE(WaitFor([&] { return !w->isVisible(); }, 5000));
}

// The first demo channel carries a DVB subtitle track: Next and Previous
// Subtitle step through off and each track.
TEST_F(DisplayPanelsTest, SubtitleActionsStepThroughTheTracksAndOff) {
  auto w = OpenFirst();
  ASSERT_TRUE(WaitFor([&] { return w->Switcher().Renderer() && w->Switcher().Renderer()->SubtitleCount() == 1; }, 15000));
  IPlayback* r = w->Switcher().Renderer();
  const int start = r->CurrentSubtitle();
  EXPECT_TRUE(w->RunCommand(12));
  EXPECT_EQ(r->CurrentSubtitle(), start == 0 ? -1 : 0);
  EXPECT_TRUE(w->RunCommand(12));
  EXPECT_EQ(r->CurrentSubtitle(), start);
  EXPECT_TRUE(w->RunCommand(13));
  EXPECT_EQ(r->CurrentSubtitle(), start == 0 ? -1 : 0);
  EXPECT_TRUE(w->Action("actNextSubtitle")->isVisible());
}

TEST_F(DisplayPanelsTest, RemoteKeyActionsByNameAndThePopUpMenu) {
  auto w = OpenFirst();
  EXPECT_FALSE(w->RunActionByName(""));  // an empty name never matches "1"
  EXPECT_FALSE(w->RunActionByName("actNoSuchThing"));
  EXPECT_TRUE(w->RunActionByName("actRemoteChannels"));
  EXPECT_TRUE(Showing(*w, TAppPanel::Channels));
  EXPECT_TRUE(w->RunActionByName("actRemoteBack"));  // Delete: nothing in the channels panel
  EXPECT_TRUE(w->RunActionByName("actRemoteChannels"));
  EXPECT_FALSE(Showing(*w, TAppPanel::Channels));
  EXPECT_TRUE(w->RunActionByName("actRemote2"));
  EXPECT_TRUE(Showing(*w, TAppPanel::Tune));
  EXPECT_EQ(w->Display().TuneNumber(), 2);
  EXPECT_TRUE(w->RunActionByName("actRemoteBack"));
  EXPECT_TRUE(w->RunActionByName("actRemoteBack"));
  EXPECT_FALSE(Showing(*w, TAppPanel::Tune));
  EXPECT_FALSE(w->RunActionByName("actShowPiP"));  // hidden: no picture-in-picture

  // The pop-up menu holds every visible action once, none hidden.
  QMenu menu;
  w->FillMainMenu(menu);
  std::set<std::string> names;
  std::function<void(QMenu&)> walk = [&](QMenu& m) {
    for (QAction* a : m.actions()) {
      if (a->menu()) walk(*a->menu());
      else if (!a->isSeparator()) names.insert(a->objectName().toStdString());
    }
  };
  walk(menu);
  for (const TActionDef& def : ActionTable()) {
    QAction* a = w->Action(def.Name);
    EXPECT_EQ(names.count(def.Name) > 0, a->isVisible()) << def.Name;
  }
  EXPECT_EQ(names.count("actMulticast"), 0u);
  w->close();
}

TEST_F(DisplayPanelsTest, WheelSetsTheVolumeUnlessAPanelTakesIt) {
  auto w = OpenFirst();
  w->Switcher().SetVolume(50);
  auto wheel = [&](QPointF at, int delta) {
    QWheelEvent e(at, w->VideoWidget()->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                  Qt::NoScrollPhase, false);
    QApplication::sendEvent(w->VideoWidget(), &e);
    QApplication::processEvents();
  };
  const QPointF centre(w->VideoWidget()->width() / 3.0, w->VideoWidget()->height() / 3.0);
  wheel(centre, 120);
  EXPECT_DOUBLE_EQ(w->Switcher().Volume(), 55);
  wheel(centre, -120);
  wheel(centre, -120);
  EXPECT_DOUBLE_EQ(w->Switcher().Volume(), 45);
  // Over the shown channel list the wheel scrolls the list.
  Key(*w, Qt::Key_C);
  Settle(*w, TAppPanel::Channels);
  const TOSDRect r = w->Display().PanelRect(TAppPanel::Channels);
  wheel(QPointF((r.left + r.right) / 2, (r.top + r.bottom) / 2), -120);
  EXPECT_DOUBLE_EQ(w->Switcher().Volume(), 45);
  w->close();
}

}  // namespace
}  // namespace orvane
