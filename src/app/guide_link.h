#pragma once
// The main window's side of the programme guide: the store is loaded at
// start and saved at the end, devices collect the guide after each tune, and
// the info bar shows what runs now and next on the shown channel.
#include <string>

#include "app/display_models.h"

namespace orvane {

class TBaseChannel;
class TChannelList;

// Sets the language and time offset, loads "epg.dat" from the configuration
// folder and lets the devices collect the guide. Main thread, once.
void StartGuide(const TChannelList& list);
// What the guide collection reads of the channel list (the sources each
// channel excludes, ATSC channels by source), copied under its own lock
// for the device threads. Main thread, whenever the list may have changed.
void RefreshGuideChannels(const TChannelList& list);
// Saves "epg.dat" (logged as "Save EPG") and stops the collection.
void SaveGuide();

struct TNowNextText {
  std::string Now;   // "20:15 Title", empty when nothing runs
  std::string Next;  // "21:45 Title", empty when nothing follows
  double Progress = 0;  // of the running event, 0 to 1
};
// Now and next on a channel from the guide store, in local time.
TNowNextText GuideNowNext(const TBaseChannel& channel);

// The guide store as the display's guide model (the guide grid, the info
// bar): the programmes of a channel that overlap a span, from any thread.
IGuideModel& StoreGuideModel();

}  // namespace orvane
