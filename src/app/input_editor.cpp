/*
 * Wraps a TKeyMapEditor model, built from the manager, the plug-in name and the action list, in a
 * dialog with a two-column tree. The tree rows are created once from the model's rows, and
 * afterwards only their key column is rewritten by Refresh. Keys from plug-ins reach KeyFromPlugin
 * through the manager's editor sink. The constructor installs that sink, and accept, reject and
 * the destructor clear it. The tree's current row is passed to the model by index, so tree order
 * and model row order must match. While Learn is checked, key presses on the dialog, the list and
 * the Learn button are swallowed.
 */
#include "app/input_editor.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "input/input_manager.h"
#include "input/key_map_editor.h"

namespace orvane {

// Pairs are (action name, caption), built once on the first call into a function-local static and
// returned by reference in the order the editor lists them.
const std::vector<std::pair<std::string, std::string>>& RemoteActions() {
  static const std::vector<std::pair<std::string, std::string>> kActions = {
      {"actRemote1", "1"}, {"actRemote2", "2"}, {"actRemote3", "3"}, {"actRemote4", "4"}, {"actRemote5", "5"},
      {"actRemote6", "6"}, {"actRemote7", "7"}, {"actRemote8", "8"}, {"actRemote9", "9"}, {"actRemote0", "0"},
      {"actRemoteRed", "Red"}, {"actRemoteGreen", "Green"}, {"actRemoteBlue", "Blue"},
      {"actRemoteYellow", "Yellow"}, {"actRemoteUp", "Up"}, {"actRemoteDown", "Down"},
      {"actRemoteLeft", "Left"}, {"actRemoteRight", "Right"}, {"actRemoteOK", "OK"}, {"actRemoteBack", "Back"},
      {"actRemoteVolumeUp", "Volume Up"}, {"actRemoteVolumeDown", "Volume Down"}, {"actRemoteEPG", "EPG"},
      {"actRemoteRecordings", "Recordings"}, {"actRemoteLanguage", "Language"}, {"actRemoteChannels", "Channels"},
      {"actRemoteTeletext", "Teletext"}, {"actRemoteMenu", "Menu"}, {"actMute", "Mute"}, {"actExit", "&Exit"},
      {"actPlay", "Play"}, {"actPause", "Pause"}, {"actStop", "Stop/Live"}, {"actRecord", "Record"},
      {"actFullscreen", "Fullscreen"}, {"actLastChannel", "Last Channel"}, {"actChUp", "Channel Up"},
      {"actChDown", "Channel Down"}, {"actFastForward", "Fast Forward"}, {"actRewind", "Rewind"},
      {"actRemoteScreenshot", "Screenshot"}, {"actRemoteMiniEPG", "Mini EPG"}, {"actOSDMenu", "OSD Menu"},
  };
  return kActions;
}

TfrmInput::TfrmInput(input::TInputManager& manager, const std::string& plugin,
                     const std::vector<std::pair<std::string, std::string>>& actions,
                     std::function<void(QWidget*)> showSettings, QWidget* parent)
    : QDialog(parent), manager_(manager),
      editor_(std::make_unique<input::TKeyMapEditor>(manager, plugin, actions)) {
  setObjectName("frmInput");
  setWindowTitle(QStringLiteral("%1 [%2]").arg("Input Editor", QString::fromStdString(plugin)));
  auto* layout = new QVBoxLayout(this);
  list_ = new QTreeWidget(this);
  list_->setColumnCount(2);
  list_->setHeaderLabels({"Action", "Key"});
  list_->setRootIsDecorated(false);
  list_->header()->setStretchLastSection(true);
  // Without this filter the focused list would still take keys while learning, for example arrows
  // moving the selection.
  list_->installEventFilter(this);
  layout->addWidget(list_);
  auto* buttons = new QHBoxLayout;
  learn_ = new QPushButton("Learn", this);
  learn_->setCheckable(true);
  learn_->installEventFilter(this);
  auto* remove = new QPushButton("&Delete", this);
  auto* settings = new QPushButton("Settings", this);
  // Enabled only when a callable was passed, so the click handler never calls an empty function.
  settings->setEnabled(static_cast<bool>(showSettings));
  auto* ok = new QPushButton("OK", this);
  auto* cancel = new QPushButton("Cancel", this);
  ok->setDefault(true);
  for (QPushButton* b : {learn_, remove, settings}) buttons->addWidget(b);
  buttons->addStretch();
  for (QPushButton* b : {ok, cancel}) buttons->addWidget(b);
  layout->addLayout(buttons);
  connect(remove, &QPushButton::clicked, this, [this] {
    editor_->DeleteSelected();
    Refresh();
  });
  connect(settings, &QPushButton::clicked, this, [this, showSettings] { showSettings(this); });
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(list_, &QTreeWidget::currentItemChanged, this,
          [this](QTreeWidgetItem* item) { editor_->Select(item ? list_->indexOfTopLevelItem(item) : -1); });
  // Items are made here only once; Refresh relies on the model keeping the same row count and
  // order afterwards.
  for (const auto& row : editor_->Rows())
    new QTreeWidgetItem(list_, {QString::fromStdString(row.Caption), QString::fromStdString(row.Key)});
  resize(420, 520);
  // Keys of every plug-in come here while the editor is open.
  manager_.SetEditorSink([this](const std::string& p, const std::string& k) { KeyFromPlugin(p, k); });
}

// Clears the sink so the manager keeps no callback that captures this destroyed dialog.
TfrmInput::~TfrmInput() { manager_.SetEditorSink({}); }

void TfrmInput::Refresh() {
  const auto& rows = editor_->Rows();
  // Stops at the smaller of the two counts, so a size mismatch leaves extra items untouched
  // instead of indexing past either list.
  for (int i = 0; i < list_->topLevelItemCount() && i < static_cast<int>(rows.size()); ++i)
    list_->topLevelItem(i)->setText(1, QString::fromStdString(rows[i].Key));
}

void TfrmInput::KeyFromPlugin(const std::string& plugin, const std::string& key) {
  // The list is redrawn only when the model reports that the key was taken.
  if (editor_->Learn(plugin, key)) Refresh();
}

void TfrmInput::accept() {
  // The model commits first; clearing the sink afterwards stops further plug-in keys reaching the
  // model.
  editor_->Accept();
  manager_.SetEditorSink({});
  QDialog::accept();
}

void TfrmInput::reject() {
  editor_->Cancel();
  // Redraws so the restored keys show before the dialog closes.
  Refresh();
  manager_.SetEditorSink({});
  QDialog::reject();
}

void TfrmInput::keyPressEvent(QKeyEvent* e) {
  if (learn_->isChecked()) {
    e->accept();  // swallowed while learning (Escape included)
    return;
  }
  QDialog::keyPressEvent(e);
}

bool TfrmInput::eventFilter(QObject* watched, QEvent* e) {
  // Same swallowing as keyPressEvent, for the list and the Learn button, which install this
  // filter.
  if (e->type() == QEvent::KeyPress && learn_->isChecked()) {
    e->accept();
    return true;
  }
  return QDialog::eventFilter(watched, e);
}

}  // namespace orvane
