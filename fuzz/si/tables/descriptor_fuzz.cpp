// Fuzz target for the descriptor factory: every descriptor class over bytes
// that claim any tag and length. Nothing is read from beyond the descriptor,
// the body kept is no longer than declared, and every text is valid UTF-8.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "si/descriptors/atsc_descriptors.h"
#include "si/descriptors/event_descriptors.h"
#include "si/descriptors/network_descriptors.h"
#include "si/text/code_pages.h"

namespace {
void Utf8(const std::string& s) {
  if (!orvane::text_detail::IsValidUtf8({reinterpret_cast<const uint8_t*>(s.data()), s.size()})) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orvane;
  std::span<const uint8_t> bytes(data, size);
  auto d = CreateDescriptor(bytes);
  if (d->Body.size() > d->Length || d->TotalSize != d->Length + 2u) std::abort();
  if (auto* x = dynamic_cast<TShortEventDescriptor*>(d.get())) {
    Utf8(x->EventName);
    Utf8(x->Text);
    Utf8(x->Language);
  } else if (auto* x = dynamic_cast<TExtendedEventDescriptor*>(d.get())) {
    for (int i = 0; i < x->Count(); ++i) {
      Utf8(x->GetItem(i).Description);
      Utf8(x->GetItem(i).Item);
    }
    Utf8(x->Text);
  } else if (auto* x = dynamic_cast<TComponentDescriptor*>(d.get())) {
    Utf8(x->Text);
    Utf8(ComponentText(x->StreamContent, x->ComponentType));
  } else if (auto* x = dynamic_cast<TParentalRatingDescriptor*>(d.get())) {
    for (const auto& r : x->Items) Utf8(r.Country);
  } else if (auto* x = dynamic_cast<TDvbServiceDescriptor*>(d.get())) {
    Utf8(x->Provider);
    Utf8(x->ServiceName);
  } else if (auto* x = dynamic_cast<TContentAdvisoryDescriptor*>(d.get())) {
    for (const auto& r : x->Regions)
      for (const auto& s : r.Description) Utf8(s.Text);
  }
  // The same bytes as a descriptor loop.
  bool malformed = false;
  size_t total = 0;
  for (const auto& item : ParseDescriptorLoop(bytes, &malformed)) total += item->TotalSize;
  if (!malformed && total != size) std::abort();
  return 0;
}
