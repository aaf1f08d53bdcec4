// SPDX-License-Identifier: MIT
// Codec format services: the largest format size, format suggestion, conversion paths,
// format and tag details with their names, and the codec manager's format-choice dialog.
//
// Contract failures raise fonora::Exception with an empty message; refusals of the codec
// manager are results (nullptr, the empty details record).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "formats/TVxWaveFormatList.h"
#include "formats/UVxWaveFormat.h"
#include "platform/Export.h"
#include "streams/TVxObject.h"

namespace fonora {

// What a codec can do; a set of these is a bit mask of (1 << member).
enum EVxACMSupport : uint8_t { supAsync, supCodec, supConverter, supFilter, supHardware };
using TVxACMSupportSet = uint32_t;
constexpr TVxACMSupportSet SupportBit(EVxACMSupport S) { return 1u << S; }

// The set for the codec manager's driver support flags; other bits are dropped.
TVxACMSupportSet SupportFromFlags(uint32_t Flags);

struct RVxACMFormatDetails {
  uint32_t FormatTag = 0;
  TVxACMSupportSet Support = 0;
  std::string Name;  // at most 128 characters
};

struct RVxACMFormatTagDetails {
  uint32_t FormatTag = 0;
  uint32_t FormatSize = 0;
  TVxACMSupportSet Support = 0;
  std::string Name;  // at most 48 characters
};

// Class operations only.
class HVxACM {
 public:
  HVxACM() = delete;
  // The largest format record of all codecs, in bytes; raises when the codec manager refuses.
  static int32_t MaxFormatSize();
};

class TVxACMFormatChoose;

// Reads up to Size coded bytes at Offset of the sample data into Buffer: the count, 0 at the
// end of the data, -1 on a failure.
using TVxCodedReader = std::function<int64_t(int64_t Offset, uint8_t* Buffer, int32_t Size)>;

// Where decoding starts to reach a sample frame in the middle of the data: the block or
// frame start at or before it, and the sample frame the first decoded frame stands for.
struct RVxDecodeStart {
  int64_t Byte = 0;
  int64_t Sample = 0;
};

// Class operations only.
class HVxACMFormat {
 public:
  HVxACMFormat() = delete;
  // A new complete format reachable from Source that keeps the basic fields Destination
  // knows; nullptr when Destination knows none of them or no codec offers one. An
  // incomplete Source raises.
  static std::unique_ptr<TVxWaveFormat> SuggestFormat(TVxWaveFormat* Source,
                                                      TVxWaveFormat* Destination);
  // The formats a chain of conversions passes through from Source to Target (the last one
  // matches Target); empty when Source already matches; nullptr when no path is found. A
  // step that would come back to a format already on the path counts as failed, so the
  // search always ends. An incomplete Source raises.
  static std::unique_ptr<TVxWaveFormatList> FindConversionPath(TVxWaveFormat* Source,
                                                               TVxWaveFormat* Target);
  static std::unique_ptr<TVxACMFormatChoose> CreateFormatChoose();
  // The start for decoding Format's data (DataBytes long, read through Read) from sample
  // frame Sample: exact for formats whose block is one sample frame, the block start for
  // block codecs, the frame start found by the codec's parser for framed streams. False
  // when no codec knows the format or the data cannot be entered there. An incomplete
  // Format raises.
  static bool FindDecodeStart(TVxWaveFormat* Format, int64_t Sample, int64_t DataBytes,
                              const TVxCodedReader& Read, RVxDecodeStart& Start);
  // The sample frames Format's data (DataBytes long, read through Read) decodes to, as the
  // stream itself tells them (FLAC's frame headers or stated total, MP3's frames): true with
  // Samples set, false when no codec knows the format or its data does not tell. An
  // incomplete Format raises.
  static bool StreamSamples(TVxWaveFormat* Format, int64_t DataBytes, const TVxCodedReader& Read,
                            int64_t& Samples);
  // Whether StreamSamples may count Format's data at all: false means it answers false for any
  // data, reading none (a format whose byte rate alone tells its length). An incomplete Format
  // raises.
  static bool TellsStreamSamples(TVxWaveFormat* Format);
};

// Details of a complete format (an incomplete one raises); the empty record on refusal.
FONORA_API void GetACMFormatDetails(TVxWaveFormat* Format, RVxACMFormatDetails& Details);
// Details of a format tag; the empty record on refusal.
FONORA_API void GetACMFormatTagDetails(int32_t FormatTag, RVxACMFormatTagDetails& Details);

enum TVxACMFormatEnumOption : uint8_t { feConvert, feSuggest, feHardware, feInput, feOutput };
using TVxACMFormatEnumOptions = uint32_t;
constexpr TVxACMFormatEnumOptions EnumOptionBit(TVxACMFormatEnumOption O) { return 1u << O; }

// The codec manager's format-choice dialog.
class TVxACMFormatChoose : public TVxObject {
 public:
  TVxACMFormatChoose();
  ~TVxACMFormatChoose() override;

  // Shows the dialog: a new complete format, or nullptr when the user cancels or the codec
  // manager refuses (the names then keep their values). Raises (empty message) for an
  // incomplete InitialFormat or EnumFormat, and for feConvert/feSuggest without an
  // EnumFormat.
  virtual std::unique_ptr<TVxWaveFormat> Execute();

  uintptr_t OwnerWindow() const { return fOwnerWindow; }
  void SetOwnerWindow(uintptr_t Value) { fOwnerWindow = Value; }
  TVxWaveFormat* InitialFormat() const { return fInitialFormat.get(); }
  // Copies Value (nullptr: nothing known).
  void SetInitialFormat(TVxWaveFormat* Value);
  const std::string& Title() const { return fTitle; }
  void SetTitle(const std::string& Value) { fTitle = Value; }
  TVxACMFormatEnumOptions EnumOptions() const { return fEnumOptions; }
  void SetEnumOptions(TVxACMFormatEnumOptions Value) { fEnumOptions = Value; }
  // Restricts the listed formats; set its fields directly.
  TVxWaveFormat* EnumFormat() const { return fEnumFormat.get(); }
  const std::string& FormatTagName() const { return fFormatTagName; }
  const std::string& FormatName() const { return fFormatName; }

 private:
  uintptr_t fOwnerWindow = 0;
  std::unique_ptr<TVxWaveFormat> fInitialFormat;
  std::string fTitle;
  TVxACMFormatEnumOptions fEnumOptions = 0;
  std::unique_ptr<TVxWaveFormat> fEnumFormat;
  std::string fFormatTagName, fFormatName;
};

}  // namespace fonora
