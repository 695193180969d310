/*
 * Maps the receiver's one-byte key codes to the names the plug-in reports, through a fixed table
 * searched from the start.
 */
#include "key_table.h"

namespace yss {

// Codes rise but leave gaps: 0x1E, 0x22 to 0x24, 0x28, 0x2A and 0x30 to 0x37 have no entry. More
// entries than kKeyCount do not compile, so an added key needs that count raised.
const TKeyName kKeyTable[kKeyCount] = {
    {0x00, "0"},           {0x01, "1"},         {0x02, "2"},          {0x03, "3"},
    {0x04, "4"},           {0x05, "5"},         {0x06, "6"},          {0x07, "7"},
    {0x08, "8"},           {0x09, "9"},         {0x0A, "Mute"},       {0x0B, "Stop"},
    {0x0C, "Exit"},        {0x0D, "OK"},        {0x0E, "Screen shot"}, {0x0F, "PIP"},
    {0x10, "Vol+"},        {0x11, "Vol-"},      {0x12, "ChannelList"}, {0x13, "Info"},
    {0x14, "Up"},          {0x15, "Down"},      {0x16, "Pause"},      {0x17, "Play"},
    {0x18, "Left"},        {0x19, "Right"},     {0x1A, "Red"},        {0x1B, "Green"},
    {0x1C, "Yellow"},      {0x1D, "Blue"},      {0x1F, "Record"},     {0x20, "CH+"},
    {0x21, "CH-"},         {0x25, "Power Off"}, {0x26, "Rewind"},     {0x27, "Forward"},
    {0x29, "Last channel"}, {0x2B, "MainOsdMenu"}, {0x2C, "EPG"},     {0x2D, "FullScreen"},
    {0x2E, "Subtitiles"},  {0x2F, "ChangeAudio"}, {0x38, "Teletext"},
};

// Scans all 43 entries in order; a code without an entry, such as 0x1E, gives nullptr, which
// callers must check.
const char* KeyName(uint8_t code) {
  for (const TKeyName& k : kKeyTable)
    if (k.Code == code) return k.Name;
  return nullptr;
}

}  // namespace yss
