// SPDX-License-Identifier: MIT
// RecordingInfoReader: RecordingInfo (with the names, without loudness) of many stored
// recordings one after another, as a listing reads them, at a small part of the cost of
// RecordingInfo::Read each. A read takes the recording's first bytes in one read and parses
// the header from them in memory (the rare header that reaches further is read on from the
// stream); what depends on the format record alone (the format objects, their check, the codec
// manager's names) is made once per distinct record and kept, for the few formats a table
// holds. A format whose stream tells its own length (FLAC, MP3) is counted from its data: such
// a recording is read by RecordingInfo::Read on the same stream.
//
// Contract: Read answers what RecordingInfo::Read(Bytes, true, false) answers for the same
// bytes, field for field, and raises an Exception with the same message and detail where it raises
// one. The answer's format is shared by every answer of this reader for the same format record:
// treat it as read-only. Memory: at most kMaxFormats formats are kept (then they are made anew).
// One thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/rtl/Classes.h"
#include "session/RecordingInfo.h"

namespace fonora {

struct WaveHeaderInfo;

class FONORA_API RecordingInfoReader {
 public:
  // The first bytes a read takes: a header with its format, "fact" and the start of "data"
  // (and the chunks other programs put before them) fits.
  static constexpr int32_t kPrefixBytes = 1024;
  static constexpr size_t kMaxFormats = 256;

  RecordingInfoReader();
  ~RecordingInfoReader();
  RecordingInfoReader(const RecordingInfoReader&) = delete;
  RecordingInfoReader& operator=(const RecordingInfoReader&) = delete;

  // Reads Bytes (a byte stream standing anywhere; read from its start) that seeks to any
  // position from 0 to 2^31 - 1 and reads what lies there, nothing past its end, as blob and
  // memory streams do. The answer is the reader's own, valid until the next Read.
  const RecordingInfo& Read(TStream* Bytes);
  // The same for a value held whole in memory: Size bytes (at most 2^31 - 1) at Bytes.
  const RecordingInfo& Read(const void* Bytes, int64_t Size);

 private:
  struct Known;
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view Key) const { return std::hash<std::string_view>()(Key); }
  };
  const Known& KnownOf(const std::vector<uint8_t>& Record);
  // The read: Count bytes of the value's start at Bytes, of Size in all; Stream holds the rest
  // (nullptr: Count is Size).
  const RecordingInfo& Describe(TStream* Stream, const uint8_t* Bytes, int32_t Count, int64_t Size);

  std::vector<uint8_t> fPrefix;
  std::unique_ptr<WaveHeaderInfo> fFound;
  RecordingInfo fLast;
  using KnownMap = std::unordered_map<std::string, std::unique_ptr<Known>, Hash, std::equal_to<>>;
  KnownMap fKnown;
  const KnownMap::value_type* fLastKnown = nullptr;  // the entry found last
};

}  // namespace fonora
