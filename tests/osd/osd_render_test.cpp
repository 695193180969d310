// Drawing: the canvas's batching and clipping, YUV conversion against
// ffmpeg, and screenshots of a small display (labels, buttons, a list and a
// fading panel over a playing test picture) from the CPU and OpenGL back
// ends, checked by pixel regions and against each other.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>

#include <cmath>
#include <fstream>

#include "osd/osd_demo.h"
#include "osd/osd_frame_pacer.h"
#include "osd/osd_gl_renderer.h"
#include "osd/osd_software_renderer.h"
#include "osd/osd_software_widget.h"
#include "osd/osd_video_widget.h"
#include "support/qt_pump.h"
#include "support/test_support.h"

namespace orvane {
namespace {

QRgb Px(const QImage& img, int x, int y) { return img.pixel(x, y); }

// Mean of a rectangle's pixels per channel.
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

int CountBright(const QImage& img, QRect r, int threshold) {
  int n = 0;
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x) n += qGray(img.pixel(x, y)) > threshold;
  return n;
}

void Save(const QImage& img, const char* name) {
  img.save(QString("/tmp/") + name);  // kept for a look by hand
}

TEST(OSDCanvas, BatchesByTextureAndClipsTextureCoordinates) {
  auto tex = std::make_shared<TOSDTexture>(QImage(10, 10, QImage::Format_ARGB32), 1);
  auto other = std::make_shared<TOSDTexture>(QImage(10, 10, QImage::Format_ARGB32), 1);
  auto frame = TTestPicture(32, 32).Frame(0);
  TOSDDrawList list;
  list.Reset(100, 100);
  TOSDCanvas c(list);
  c.DrawQuad(tex, {0, 0, 10, 10}, {0, 0, 1, 1}, 0xFFFFFFFF, 1);
  c.DrawQuad(tex, {10, 0, 20, 10}, {0, 0, 1, 1}, 0xFFFFFFFF, 1);
  c.DrawQuad(other, {0, 0, 10, 10}, {0, 0, 1, 1}, 0xFFFFFFFF, 1);
  c.DrawVideo(frame, {0, 0, 100, 100}, 1);
  c.DrawVideo(frame, {0, 0, 50, 50}, 1);  // each picture is a batch of its own
  c.FillRect({0, 0, 5, 5}, 0x80FF0000, 0.5f);
  c.FillRect({0, 0, 5, 5}, 0xFF00FF00, 0);  // invisible: dropped
  ASSERT_EQ(list.batches.size(), 5u);
  EXPECT_EQ(list.batches[0].count, 2u);
  EXPECT_EQ(list.batches[2].kind, TOSDBatchKind::Video);
  EXPECT_EQ(list.batches[4].kind, TOSDBatchKind::Solid);
  // Premultiplied colour with the opacity folded in.
  const TOSDQuad& q = list.quads.back();
  EXPECT_NEAR(q.a, 0.5f * 128 / 255.f, 1e-5);
  EXPECT_NEAR(q.r, q.a, 1e-5);
  EXPECT_EQ(q.g, 0.f);

  list.Reset(100, 100);
  TOSDCanvas clip(list);
  clip.PushTranslate(10, 10);
  clip.PushClip({0, 0, 20, 20});
  clip.DrawQuad(tex, {10, -10, 30, 10}, {0, 0, 1, 1}, 0xFFFFFFFF, 1);
  clip.DrawQuad(tex, {25, 0, 30, 5}, {0, 0, 1, 1}, 0xFFFFFFFF, 1);  // wholly outside
  ASSERT_EQ(list.quads.size(), 1u);
  const TOSDQuad& k = list.quads[0];
  EXPECT_FLOAT_EQ(k.x0, 20);
  EXPECT_FLOAT_EQ(k.x1, 30);
  EXPECT_FLOAT_EQ(k.y0, 10);
  EXPECT_FLOAT_EQ(k.y1, 20);
  EXPECT_FLOAT_EQ(k.u1, 0.5f);
  EXPECT_FLOAT_EQ(k.v0, 0.5f);
}

TEST(OSDVideo, ConversionMatchesFfmpegOnFlatAreasAndNv12MatchesI420) {
  ASSERT_EQ(test::MissingPrograms({"ffmpeg"}), "");
  const int w = 320, h = 160;
  TTestPicture picture(w, h);
  auto frame = picture.Frame(0);
  test::TTempDir dir;
  {
    std::ofstream out(dir / "in.yuv", std::ios::binary);
    for (int p = 0; p < 3; ++p) {
      const int pw = p ? w / 2 : w, ph = p ? h / 2 : h;
      for (int y = 0; y < ph; ++y)
        out.write(reinterpret_cast<const char*>(frame->planes[p].data + size_t(y) * frame->planes[p].stride), pw);
    }
  }
  const std::string cmd = "ffmpeg -y -hide_banner -loglevel error -f rawvideo -pix_fmt yuv420p -s 320x160 -i " +
                          (dir / "in.yuv").string() + " -f rawvideo -pix_fmt rgb24 " + (dir / "out.rgb").string();
  ASSERT_EQ(test::RunShell(cmd), 0);
  const auto rgb = test::ReadBytes(dir / "out.rgb");
  ASSERT_EQ(rgb.size(), size_t(w) * h * 3);
  const QImage mine = ConvertVideoFrame(*frame);
  // Centre of every bar, away from the square and from chroma edges.
  for (int bar = 0; bar < 8; ++bar) {
    const int x = bar * w / 8 + w / 16, y = 10;
    const QRgb p = mine.pixel(x, y);
    const uint8_t* f = &rgb[(size_t(y) * w + x) * 3];
    EXPECT_NEAR(qRed(p), f[0], 3) << "bar " << bar;
    EXPECT_NEAR(qGreen(p), f[1], 3) << "bar " << bar;
    EXPECT_NEAR(qBlue(p), f[2], 3) << "bar " << bar;
  }
  const QImage nv12 = ConvertVideoFrame(*TTestPicture(w, h, TVideoPixelFormat::NV12).Frame(0));
  EXPECT_EQ(nv12, mine);
  // A frame with impossible strides converts to nothing.
  TVideoFrame bad = *frame;
  bad.planes[1].stride = 3;
  EXPECT_TRUE(ConvertVideoFrame(bad).isNull());
}

// The scene of the screenshots: picture 12 under a shown info bar and list
// and a message panel half way through its fade-in.
struct TScene {
  TManualOSDClock clock{100000};
  TOSDDemo demo{480, 320, &clock};
  TOSDDrawList list;
  explicit TScene(bool message = true) {
    demo.ShowPicture(12);
    demo.infoPanel->Show();
    demo.listPanel->Show();
    clock.Advance(400);
    if (message) demo.messagePanel->Show();
    clock.Advance(200);
    demo.Display().DrawFrame(list);
  }
};

TEST(OSDScreenshot, SoftwareBackEndShowsPictureTextListAndFade) {
  TScene scene, plain(false);
  TOSDSoftwareRenderer cpu;
  QImage shot, base;
  cpu.Render(scene.list, shot);
  TOSDSoftwareRenderer cpu2;
  cpu2.Render(plain.list, base);
  Save(shot, "osd_cpu.png");
  ASSERT_EQ(shot.size(), QSize(480, 320));
  TOSDDemo& d = scene.demo;
  const float s = d.Display().UIScale();

  // Video: 16:9 over the whole width, letterboxed (black) above.
  EXPECT_EQ(Px(shot, 250, 5), qRgb(0, 0, 0));
  // The yellow bar (second of eight) left of the list and above the info bar.
  const QRgb yellow = Px(shot, 90, 120);
  EXPECT_GT(qRed(yellow), 200);
  EXPECT_GT(qGreen(yellow), 200);
  EXPECT_LT(qBlue(yellow), 40);
  // The moving square of picture 12 (4 picture pixels a frame, picture at half size).
  const int squareX = d.Picture().SquareX(12) * 2 + d.Picture().SquareSize();
  EXPECT_GT(qGray(Px(shot, squareX, 160)), 240);

  // Labels: white text inside the channel label's rectangle on the dark panel.
  const TOSDRect cl = d.channelLabel->Rect();
  const int top = int(d.infoPanel->Rect().top);
  const QRect labelBox(int(cl.left), top + int(cl.top), int(cl.Width() * 0.5f), int(cl.Height()));
  EXPECT_GT(CountBright(shot, labelBox, 200), 40);
  // The time label is right-aligned yellow text: its left part is empty panel.
  const TOSDRect tl = d.timeLabel->Rect();
  EXPECT_EQ(CountBright(shot, QRect(int(tl.left), top + int(tl.top), 20, int(tl.Height())), 150), 0);
  // Buttons: the first one is hot (focused when added), the others normal blue.
  const TOSDRect b1 = d.buttons[1]->Rect();
  const QRgb normal = Px(shot, int(b1.left + 3), top + int(b1.top + b1.Height() / 2));
  EXPECT_GT(qBlue(normal), qRed(normal) + 60);
  EXPECT_GT(CountBright(shot, QRect(int(b1.left), top + int(b1.top), int(b1.Width()), int(b1.Height())), 180), 10);

  // List: the first row is highlighted, the second is not.
  const TOSDRect lp = d.listPanel->Rect();
  const float rowTop = lp.top + 20 * s, rowH = 34 * s;
  const auto hl = Mean(shot, QRect(int(lp.left + 2), int(rowTop + 2), 6, int(rowH - 4)));
  const auto plainRow = Mean(shot, QRect(int(lp.left + 2), int(rowTop + rowH + 2), 6, int(rowH - 4)));
  EXPECT_GT(hl[2], plainRow[2] + 60);

  // The message panel at half opacity: its red background blended over the picture.
  const TOSDRect mp = d.messagePanel->Rect();
  const int mx = int(mp.left + mp.Width() / 2), my = int(mp.top + 2);  // above the text
  const double a = 0.5 * 0xE0 / 255.0;
  const QRgb under = Px(base, mx, my), over = Px(shot, mx, my);
  EXPECT_NEAR(qRed(over), qRed(under) * (1 - a) + 0xA0 * a, 3);
  EXPECT_NEAR(qGreen(over), qGreen(under) * (1 - a) + 0x20 * a, 3);
  EXPECT_NEAR(qBlue(over), qBlue(under) * (1 - a) + 0x20 * a, 3);
}

TEST(OSDScreenshot, OpenGLBackEndMatchesSoftwareBackEnd) {
  TOSDGLOffscreen gl;
  // Mesa's software OpenGL is there under every X server (scripts/install-deps).
  ASSERT_TRUE(gl.IsValid()) << "no OpenGL: " << gl.Error().toStdString();
  for (int picture : {12, 20}) {
    TScene scene;
    scene.demo.ShowPicture(picture);
    scene.demo.Display().DrawFrame(scene.list);
    const QImage a = gl.Render(scene.list).convertToFormat(QImage::Format_RGB32);
    QImage b;
    TOSDSoftwareRenderer cpu;
    cpu.Render(scene.list, b);
    b = b.convertToFormat(QImage::Format_RGB32);
    Save(a, picture == 12 ? "osd_gl.png" : "osd_gl_20.png");
    ASSERT_EQ(a.size(), b.size());
    double total = 0;
    int large = 0;
    for (int y = 0; y < a.height(); ++y)
      for (int x = 0; x < a.width(); ++x) {
        const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
        const int d = std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)), std::abs(qBlue(p) - qBlue(q))});
        total += d;
        large += d > 48;
      }
    const double mean = total / (a.width() * a.height());
    EXPECT_LT(mean, 3.0) << "renderer " << gl.RendererName().toStdString();
    EXPECT_LT(large, a.width() * a.height() / 100) << "pixels differing a lot";
    // The square moved with the picture in both.
    const int sx = scene.demo.Picture().SquareX(picture) * 2 + scene.demo.Picture().SquareSize();
    EXPECT_GT(qGray(a.pixel(sx, 160)), 240);
  }
}

TEST(OSDScreenshot, VideoWidgetDrawsPictureAndDisplayAndFollowsPictures) {
  QString why;
  ASSERT_TRUE(TOSDVideoWidget::OpenGLAvailable(&why)) << "no OpenGL: " << why.toStdString();
  TOSDDemo demo(480, 320);
  TOSDVideoWidget widget;
  widget.resize(480, 320);
  widget.SetDisplay(&demo.Display());
  widget.SetVideoSource(demo.Video());
  int lost = 0;
  widget.SetLostHandler([&] { ++lost; });
  demo.infoPanel->Show();
  demo.ShowPicture(0);
  widget.show();
  QElapsedTimer timer;
  timer.start();
  while (widget.FramesDrawn() < 3 && timer.elapsed() < 30000 && widget.GLError().isEmpty())
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  ASSERT_TRUE(widget.GLError().isEmpty() && widget.context() && widget.context()->isValid())
      << "no OpenGL for the widget: " << widget.GLError().toStdString();
  ASSERT_GE(widget.FramesDrawn(), 3u) << "idle frames are drawn without pictures";
  EXPECT_EQ(demo.Display().Width(), 480.f);

  // Driven: each picture asks for a frame.
  widget.SetDriven(true);
  EXPECT_EQ(widget.Mode(), TOSDFramePacer::TMode::Driven);
  for (int n = 1; n <= 30; ++n) {
    const uint64_t drawn = widget.FramesDrawn();
    demo.ShowPicture(n);
    // The picture's own frame, however long the machine takes for it.
    ASSERT_TRUE(test::PumpUntil([&] { return widget.FramesDrawn() > drawn; }, 30000)) << "no frame for picture " << n;
  }
  const QImage shot = widget.grabFramebuffer().convertToFormat(QImage::Format_RGB32);
  Save(shot, "osd_widget.png");
  ASSERT_EQ(shot.width(), 480);
  const int sx = demo.Picture().SquareX(30) * 2 + demo.Picture().SquareSize();
  EXPECT_GT(qGray(shot.pixel(sx, 160)), 240) << "the latest picture is shown";
  const QRgb yellow = shot.pixel(90, 120);
  EXPECT_GT(qRed(yellow), 200);
  EXPECT_LT(qBlue(yellow), 40);

  // Moving the widget into another window replaces its context: drawing
  // resumes on the new one without a lost scene.
  QWidget window;
  window.resize(480, 320);
  widget.setParent(&window);
  widget.move(0, 0);
  window.show();
  widget.show();
  const uint64_t before = widget.FramesDrawn();
  timer.restart();
  while (widget.FramesDrawn() < before + 3 && timer.elapsed() < 30000) {
    demo.ShowPicture(31);
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  EXPECT_GE(widget.FramesDrawn(), before + 3);
  EXPECT_EQ(widget.Mode(), TOSDFramePacer::TMode::Driven);
  const QImage moved = widget.grabFramebuffer().convertToFormat(QImage::Format_RGB32);
  EXPECT_GT(qRed(moved.pixel(90, 120)), 200);
  EXPECT_EQ(lost, 0);
  widget.setParent(nullptr);
}

TEST(OSDScreenshot, SoftwareWidgetDrawsAndRoutesThePointer) {
  TOSDDemo demo(480, 320);
  TOSDSoftwareVideoWidget widget;
  widget.resize(480, 320);
  widget.SetDisplay(&demo.Display());
  widget.SetVideoSource(demo.Video());
  demo.infoPanel->Show();
  demo.ShowPicture(5);
  widget.show();
  QElapsedTimer timer;
  timer.start();
  // Idle frames until the info bar has faded in.
  while ((widget.FramesDrawn() < 3 || demo.infoPanel->State() != TOSDPanel::Shown) && timer.elapsed() < 30000)
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  ASSERT_EQ(demo.infoPanel->State(), TOSDPanel::Shown);
  const QImage& shot = widget.LastFrame();
  ASSERT_EQ(shot.size(), QSize(480, 320));
  EXPECT_GT(qGray(shot.pixel(demo.Picture().SquareX(5) * 2 + demo.Picture().SquareSize(), 160)), 240);
  // A click on the seek bar through the widget reaches the display's outlet.
  const TOSDRect bar = demo.seekbar->Rect();
  const QPointF at(bar.left + bar.Width() / 4, demo.infoPanel->Rect().top + bar.top + 2);
  QMouseEvent press(QEvent::MouseButtonPress, at, widget.mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&widget, &press);
  ASSERT_FALSE(demo.Display().events.empty());
  EXPECT_EQ(demo.Display().events.back().kind, "ValueChanged");
  EXPECT_NEAR(demo.Display().events.back().fraction, 0.25f, 0.02f);
}

TEST(OSDFramePacer, IdleDrivenAndStoppedModes) {
  TOSDFramePacer p;
  struct Step {
    int64_t now;
    const char* action;  // "frame", "picture", "driven", "idle", "stop", "resume", "-"
    bool idleDue;
    int next;
  };
  const Step steps[] = {
      {0, "-", true, 0},
      {0, "frame", false, 40},
      {39, "-", false, 1},
      {40, "-", true, 0},
      {40, "frame", false, 40},
      {50, "driven", false, 30},
      {60, "picture", false, 20},   // driven: pictures draw frames
      {100, "frame", false, 40},
      {1059, "-", false, 0},         // 999 ms since the last picture: still skipped
      {1060, "-", true, 0},          // 1000 ms without pictures: idle frames again
      {1060, "stop", false, 100},    // lost device: nothing, check every 100 ms
      {5000, "picture", false, 100},
      {5000, "resume", false, 0},    // still driven, but no picture for a while
      {5000, "idle", true, 0},
  };
  for (const Step& s : steps) {
    const std::string a = s.action;
    if (a == "frame") p.FrameDrawn(s.now);
    if (a == "picture") EXPECT_EQ(p.PictureArrived(s.now), p.Mode() == TOSDFramePacer::TMode::Driven);
    if (a == "driven") p.SetDriven(true);
    if (a == "idle") p.SetDriven(false);
    if (a == "stop") p.Stop();
    if (a == "resume") p.Resume();
    EXPECT_EQ(p.IdleFrameDue(s.now), s.idleDue) << s.now << " " << a;
    EXPECT_EQ(p.NextCheck(s.now), s.next) << s.now << " " << a;
  }
}

}  // namespace
}  // namespace orvane
