#pragma once
// Where the decoders of compressed and ISDB texts plug into DecodeDvbText and
// TMultipleString. The built-in ones (HuffmanDecode, DecodeAribText) are in
// place from the start; a test may plug in others. With none set, Freesat and
// ATSC compressed texts decode empty and ARIB-coded texts fall back to the
// byte-wise rules, exactly as when the ARIB decoder gives up.
#include <cstdint>
#include <span>
#include <string>

namespace orvane {

// Expands a Huffman-compressed string with decode table 0-3 ("ATSC1",
// "ATSC2", "FreeSat1", "FreeSat2"); returns the decoded bytes, empty when the
// table is missing.
using THuffmanDecodeFn = std::string (*)(int tableIndex, std::span<const uint8_t> bytes);

// Decodes ARIB STD-B24 8-unit code into UTF-8; false when the bytes are not
// valid ARIB text.
using TAribDecodeFn = bool (*)(std::span<const uint8_t> bytes, bool japanese, std::string& text);

struct TSiTextDecoders {
  THuffmanDecodeFn Huffman = nullptr;
  TAribDecodeFn Arib = nullptr;
};

// Thread-safe; the decoders must stay callable for the life of the process.
void SetSiTextDecoders(const TSiTextDecoders& decoders);
TSiTextDecoders SiTextDecoders();

}  // namespace orvane
