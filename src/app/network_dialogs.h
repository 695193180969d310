#pragma once
// The network devices' settings dialogs: "SAT>IP RTSP Settings" (with the
// live list of SAT>IP servers found by SSDP while it is open) and the IPTV
// use of "Network Settings" (name, interface, buffers). What the fields mean
// is the network subsystem's (network/settings_model.h); these only show
// them.
#include <QDialog>
#include <memory>

#include "devices/device_entry.h"
#include "network/settings_model.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QSpinBox;

namespace orvane {

class IMainQueue;
class TDeviceManager;

class TfrmRTSPNetwork : public QDialog {
  Q_OBJECT
 public:
  TfrmRTSPNetwork(const TDeviceEntry& entry, IMainQueue* queue, QWidget* parent = nullptr);
  ~TfrmRTSPNetwork() override;
  TRTSPDialogFields Fields() const;
  QListWidget* ServerList() const { return servers_; }

 private:
  void FillServers();
  void ShowChoices();

  TRTSPDialogFields fields_;
  std::unique_ptr<TDeviceManager> manager_;
  QLineEdit *name_, *address_, *port_, *startPort_, *endPort_;
  QListWidget* servers_;
  QLabel* protocolLabel_;
  QComboBox *protocol_, *ci_;
  QLabel* ciLabel_;
};

class TfrmNetwork : public QDialog {
  Q_OBJECT
 public:
  explicit TfrmNetwork(const TDeviceEntry& entry, QWidget* parent = nullptr);
  TIPTVDialogFields Fields() const;

 private:
  QLineEdit* name_;
  QComboBox* interface_;
  QSpinBox* buffers_;
};

// Registers both dialogs as the network device classes' settings dialogs.
void InstallNetworkDialogs();

}  // namespace orvane
