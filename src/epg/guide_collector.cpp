/*
 * Installs a factory that builds one guide parser per device. ATSC devices get a TATSCEPGParser
 * whose PID changes are posted back to the device; others get a TEPGParser on PID 0x12 with the
 * portal. TDeviceGuide starts the parser on the device's current record, forwards packets to it
 * and stops it when destroyed. RemoveGuideCollection clears the factory.
 */
#include "epg/guide_collector.h"

#include "devices/dvb_hardware.h"

namespace orvane {

namespace {

// One device's parser behind the device's interface.
class TDeviceGuide final : public IDeviceGuideParser {
 public:
  TDeviceGuide(std::unique_ptr<TBaseEPGParser> parser, const TTuningRecord& record) : parser_(std::move(parser)) {
    parser_->SetChannel(record);
  }
  // Stop runs before the parser is destroyed, so no delivery can overlap its teardown.
  ~TDeviceGuide() override { parser_->Stop(); }
  void OnPacket(const uint8_t* packet) override { parser_->PushPacket(packet); }

 private:
  std::unique_ptr<TBaseEPGParser> parser_;
};

}  // namespace

void InstallGuideCollection(TEPGBuffer& store, TATSCEPGParser::TChannelLookup lookup, TPremierePortal* portal) {
  // store is captured by reference, so it must outlive the installed factory and every parser it
  // builds.
  SetGuideParserFactory([&store, lookup = std::move(lookup), portal](TDVBHardware& device,
                                                                     bool atsc) -> std::unique_ptr<IDeviceGuideParser> {
    std::unique_ptr<TBaseEPGParser> parser;
    if (atsc) {
      TDVBHardware* d = &device;  // the device owns the parser: it outlives it
      parser = std::make_unique<TATSCEPGParser>(store, lookup,
                                                [d](uint16_t pid, bool add) { d->PostGuidePid(add, pid); });
    } else {
      parser = std::make_unique<TEPGParser>(store, 0x12, portal);
    }
    return std::make_unique<TDeviceGuide>(std::move(parser), device.CurrentRecord());
  });
}

void RemoveGuideCollection() { SetGuideParserFactory(nullptr); }

}  // namespace orvane
