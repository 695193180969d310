// Start-up and shutdown of the program, in this order:
//   configuration folder and log switches; the instance table (a second
//   start with the same configuration folder hands its command line to the
//   running instance and ends here); the error handler; the application and
//   its windows; the message loop. Afterwards: the instance record is
//   removed, the settings are written, the log is closed, the error handler
//   goes.
#include <gst/gst.h>

#include <QApplication>
#include <QMessageBox>
#include <string>
#include <vector>

#include "app/main_window.h"
#include "input/input_manager.h"
#include "app/command_line.h"
#include "common/config_folder.h"
#include "app/error_handler.h"
#include "common/instance_table.h"
#include "common/log.h"
#include "common/notifier.h"
#include "common/settings.h"
#include "platform/qt/qt_main_queue.h"
#include "platform/qt/unix_signals.h"

namespace {

// Exceptions that reach the message loop are logged and the loop goes on.
class TOrvaneApplication : public QApplication {
 public:
  using QApplication::QApplication;
  bool notify(QObject* receiver, QEvent* e) override {
    try {
      return QApplication::notify(receiver, e);
    } catch (...) {
      if (orvane::TErrorHandler* h = orvane::TErrorHandler::Current()) {
        orvane::TErrorHandler::TSender sender;
        if (receiver) {
          sender.IsComponent = true;
          sender.Name = receiver->objectName().toStdString();
          std::string cls = receiver->metaObject()->className();
          size_t colon = cls.rfind("::");
          sender.ClassName = colon == std::string::npos ? cls : cls.substr(colon + 2);
        }
        h->HandleException(std::current_exception(), sender);
      }
      return false;
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  // Module initialisation.
  orvane::InitConfigFolder();
  orvane::SetLogSwitches(argc, argv);
  std::vector<std::string> args(argv + 1, argv + argc);
  orvane::SetProgramArguments(args);

  if (!orvane::CheckInstance(args)) return 0;

  int rc = 0;
  {
    orvane::TErrorHandler errorHandler;
    // GStreamer reads its own switches ("--gst-...") and leaves the rest.
    gst_init(&argc, &argv);
    TOrvaneApplication app(argc, argv);
    QApplication::setApplicationName("Orvane");
    QApplication::setApplicationDisplayName("Orvane");

    // SIGTERM, SIGINT and SIGHUP (logout, Ctrl+C, a closed terminal) end the
    // message loop normally, so that the shutdown order runs; the end of the
    // desktop session writes the settings at once.
    orvane::TUnixSignalWatcher signalWatcher({}, [] { orvane::SaveSettingsNow(); });
    orvane::Notifier().SetErrorReporter([](std::string_view title, std::string_view text) {
      QMessageBox::critical(nullptr, QString::fromUtf8(title.data(), qsizetype(title.size())),
                            QString::fromUtf8(text.data(), qsizetype(text.size())));
    });
    // Read now (the options are applied at start); written back at the end.
    orvane::Settings();

    orvane::TQtMainQueue queue;
    orvane::SetMainQueue(&queue);
    {
      orvane::TfrmMain main(orvane::CommandTextFromArguments(args));
      main.show();
      rc = app.exec();
      orvane::RemoveInstance();
    }
    orvane::SetMainQueue(nullptr);
    // Module finalisation, in reverse order of creation.
    orvane::input::DestroyInputManager();  // writes "Database.remote"
    orvane::DestroyNotifier();
    orvane::DestroySettings();
    orvane::DestroyLog();
  }
  return rc;
}
