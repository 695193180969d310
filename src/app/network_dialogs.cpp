/*
 * Two modal settings dialogs: one for SAT>IP RTSP devices that also lists servers found by a
 * background search, and one for IPTV name, interface and buffer count. Each dialog loads its
 * fields from a device entry, lets the user edit them and hands them back through Fields().
 * InstallNetworkDialogs registers callbacks that open a dialog on the stack and apply its fields
 * to the entry only when OK was pressed. In the RTSP dialog, fields_ holds the state that has no
 * editor of its own, and clicking a found server rewrites it before the editors are refreshed.
 */
#include "app/network_dialogs.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSpinBox>
#include <QVBoxLayout>

#include "common/main_queue.h"
#include "network/iptv_device.h"
#include "network/rtsp_device.h"
#include "network/upnp_discovery.h"

namespace orvane {

namespace {

// Converts between std::string and QString through QString's std::string conversions.
QString Q(const std::string& s) { return QString::fromStdString(s); }
std::string S(const QString& s) { return s.toStdString(); }

}  // namespace

TfrmRTSPNetwork::TfrmRTSPNetwork(const TDeviceEntry& entry, IMainQueue* queue, QWidget* parent)
    : QDialog(parent), fields_(RTSPDialogFieldsOf(entry)) {
  setObjectName("frmRTSPNetwork");
  setWindowTitle("SAT>IP RTSP Settings");
  auto* form = new QFormLayout;
  name_ = new QLineEdit(Q(fields_.Name));
  address_ = new QLineEdit(Q(fields_.Address));
  // Key presses other than letters, digits, '-' and '.' are dropped.
  address_->setValidator(new QRegularExpressionValidator(QRegularExpression("[A-Za-z0-9.-]*"), address_));
  port_ = new QLineEdit(Q(fields_.Port));
  startPort_ = new QLineEdit(Q(fields_.StartPort));
  endPort_ = new QLineEdit(Q(fields_.EndPort));
  auto* defaults = new QPushButton("&Default");
  auto* ports = new QHBoxLayout;
  ports->addWidget(startPort_);
  ports->addWidget(endPort_);
  ports->addWidget(defaults);
  // The Default button only rewrites the two editors; fields_ changes only when Fields() is read
  // or a server is clicked.
  connect(defaults, &QPushButton::clicked, this, [this] {
    startPort_->setText("52000");
    endPort_->setText("52100");
  });
  servers_ = new QListWidget;
  protocolLabel_ = new QLabel("Protocol");
  protocol_ = new QComboBox;
  protocol_->addItems({"UDP", "TCP"});
  // Combo index 1 is TCP and 0 is UDP; Fields() maps the index back the same way.
  protocol_->setCurrentIndex(fields_.UseTcp ? 1 : 0);
  ciLabel_ = new QLabel("CI");
  ci_ = new QComboBox;
  ci_->addItems({"None", "Any module", "Module 1", "Module 2"});
  // The CI combo index is the assignment number itself: 0 None, 1 Any module, 2 and 3 the two
  // modules.
  ci_->setCurrentIndex(fields_.CiAssignment);
  form->addRow("Name", name_);
  form->addRow("Server", address_);
  form->addRow("Port", port_);
  form->addRow("UDP ports", ports);
  form->addRow("Servers found", servers_);
  form->addRow(protocolLabel_, protocol_);
  form->addRow(ciLabel_, ci_);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(buttons);
  // Hides or shows the protocol and CI rows to match the visibility flags loaded from the entry.
  ShowChoices();

  // The background search runs while the dialog is open.
  if (queue) {
    // Without a queue no manager exists, so the server list stays empty and the click handler
    // returns at once.
    manager_ = std::make_unique<TDeviceManager>(*queue);
    // Each change reported by the manager rebuilds the whole list from its current server vector.
    manager_->SetOnChange([this] { FillServers(); });
    manager_->Start("0.0.0.0");
  }
  connect(servers_, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
    const int i = item->data(Qt::UserRole).toInt();
    // The stored row number is checked against the current vector, which may have shrunk since the
    // list was filled.
    if (!manager_ || i < 0 || i >= static_cast<int>(manager_->Servers().size())) return;
    // Taking the editors' current values first keeps the user's typed name, UDP ports, protocol
    // and CI when ChooseServer fills in the server.
    fields_ = Fields();
    ChooseServer(fields_, manager_->Servers()[static_cast<size_t>(i)]);
    address_->setText(Q(fields_.Address));
    port_->setText(Q(fields_.Port));
    // ChooseServer may change the visibility flags, so the optional rows are shown again from
    // fields_.
    ShowChoices();
  });
}

// Defined here because TDeviceManager is only forward-declared in the header and unique_ptr needs
// its full type to destroy it; manager_ goes before the QDialog base deletes the child widgets.
TfrmRTSPNetwork::~TfrmRTSPNetwork() = default;

void TfrmRTSPNetwork::FillServers() {
  servers_->clear();
  const auto& list = manager_->Servers();
  for (size_t i = 0; i < list.size(); ++i) {
    const TUPnPServer& s = list[i];
    // Each row reads as friendly name, then address:port and model name in parentheses.
    auto* item = new QListWidgetItem(Q(s.FriendlyName + " (" + s.Address + ":" + std::to_string(s.RtspPort) + ", " +
                                       s.ModelName + ")"),
                                     servers_);
    // The row keeps its position in Servers() so the click handler can find the server again after
    // the text is built.
    item->setData(Qt::UserRole, static_cast<int>(i));
  }
}

void TfrmRTSPNetwork::ShowChoices() {
  protocolLabel_->setVisible(fields_.ProtocolVisible);
  protocol_->setVisible(fields_.ProtocolVisible);
  ciLabel_->setVisible(fields_.CiVisible);
  ci_->setVisible(fields_.CiVisible);
}

TRTSPDialogFields TfrmRTSPNetwork::Fields() const {
  // Starting from fields_ carries over the members that have no editor, such as the visibility
  // flags and anything ChooseServer set.
  TRTSPDialogFields f = fields_;
  f.Name = S(name_->text());
  f.Address = S(address_->text());
  f.Port = S(port_->text());
  f.StartPort = S(startPort_->text());
  f.EndPort = S(endPort_->text());
  f.UseTcp = protocol_->currentIndex() == 1;
  f.CiAssignment = ci_->currentIndex();
  return f;
}

TfrmNetwork::TfrmNetwork(const TDeviceEntry& entry, QWidget* parent) : QDialog(parent) {
  setObjectName("frmNetwork");
  setWindowTitle("Network Settings");
  const TIPTVDialogFields f = IPTVDialogFieldsOf(entry);
  name_ = new QLineEdit(Q(f.Name));
  interface_ = new QComboBox;
  // Because the combo is editable, currentText() in Fields() returns the typed text even when it
  // matches none of the listed choices.
  interface_->setEditable(true);  // an interface name ("eth0") may be typed too
  for (const std::string& c : InterfaceChoices()) interface_->addItem(Q(c));
  interface_->setCurrentText(Q(f.Interface));
  buffers_ = new QSpinBox;
  // setValue clamps a stored count outside 2..1024 to the nearest bound, so 0 opens as 2.
  buffers_->setRange(2, 1024);
  buffers_->setValue(f.Buffers);
  auto* form = new QFormLayout;
  form->addRow("Name", name_);
  form->addRow("Interface", interface_);
  form->addRow("Buffers", buffers_);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(buttons);
}

TIPTVDialogFields TfrmNetwork::Fields() const {
  // A fresh value is built, so members other than these three keep the type's defaults instead of
  // the entry's.
  TIPTVDialogFields f;
  f.Name = S(name_->text());
  f.Interface = S(interface_->currentText());
  f.Buffers = buffers_->value();
  return f;
}

void InstallNetworkDialogs() {
  SetRTSPSetupDialog([](TDeviceEntry& entry) {
    TfrmRTSPNetwork d(entry, MainQueue());
    // The && short-circuits, so Cancel never calls ApplyRTSPDialog; the callback returns 1 only
    // when OK was pressed and the apply reported success.
    return d.exec() == QDialog::Accepted && ApplyRTSPDialog(entry, d.Fields()) ? 1 : 0;
  });
  SetIPTVSetupDialog([](TDeviceEntry& entry) {
    TfrmNetwork d(entry);
    // Same contract as the RTSP callback; this dialog takes no queue because it runs no search.
    return d.exec() == QDialog::Accepted && ApplyIPTVDialog(entry, d.Fields()) ? 1 : 0;
  });
}

}  // namespace orvane
