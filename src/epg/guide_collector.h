#pragma once
// Guide collection by the devices: installs the factory a device calls after
// each successful tune (devices/dvb_hardware.h), which starts a DVB or ATSC
// guide parser for the tuned channel feeding the given store. The device
// frees the parser when it retunes or closes; the parser then delivers
// nothing more.
#include "epg/atsc_epg_parser.h"
#include "epg/epg_buffer.h"

namespace orvane {

class TDVBHardware;

// The store must outlive every device. lookup: ATSC channels by source
// (ChannelListLookup for the program's list); none = the stream's own
// virtual channel table.
void InstallGuideCollection(TEPGBuffer& store, TATSCEPGParser::TChannelLookup lookup = {},
                            TPremierePortal* portal = &TPremierePortal::Instance());
// Stops new guide parsers from being made (at shutdown).
void RemoveGuideCollection();

}  // namespace orvane
