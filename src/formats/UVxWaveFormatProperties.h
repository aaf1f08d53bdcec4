// SPDX-License-Identifier: MIT
// Published format properties: small persistent objects that wrap a wave format so that a
// component can publish it and store it with its form. TVxWaveFormatPCMStatic offers PCM
// chosen from fixed lists (channels, bits, four rates); TVxWaveFormatACM holds any format the
// codec manager knows and is stored as the raw-byte property "WaveFormatEx":
//   4 bytes N (little-endian) | N bytes of the format record as SaveToStream writes it.
// Its design-time editor lives above the codec layer (component/WaveFormatEditor.h), since
// it edits through the codec manager's format-choice dialog.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "formats/UVxPersistent.h"
#include "formats/UVxWaveFormat.h"
#include "platform/Export.h"

namespace fonora {

class TClassInfo;
class TFiler;
class TTypeInfo;

// One byte each, so that any ordinal can be held (and refused by the setters).
enum EVxPCMChannels : uint8_t { pcmMono, pcmStereo };
enum EVxPCMBitsPerSample : uint8_t { pcm8bit, pcm16bit };
enum EVxPCMStaticFrequency : uint8_t { pcm08000Hz, pcm11025Hz, pcm22050Hz, pcm44100Hz };

FONORA_API const TTypeInfo* TypeInfoOf(EVxPCMChannels*);
FONORA_API const TTypeInfo* TypeInfoOf(EVxPCMBitsPerSample*);
FONORA_API const TTypeInfo* TypeInfoOf(EVxPCMStaticFrequency*);

// Owns one wave format, PCM 22050 Hz mono 16 bits after construction.
class FONORA_API TVxWaveFormatProperty : public TVxPersistent {
 public:
  TVxWaveFormatProperty();
  ~TVxWaveFormatProperty() override;

  TVxWaveFormat* WaveFormat() const { return fWaveFormat.get(); }

 protected:
  // Into a TVxWaveFormat: copies the format. Anything else: the assignment error.
  void AssignTo(TPersistent* Dest) override;

 private:
  std::unique_ptr<TVxWaveFormat> fWaveFormat;
};

// PCM channels and bit depth by name. Getters raise (empty message) when the format holds
// a value the lists cannot name, setters when given an ordinal outside the lists.
class FONORA_API TVxWaveFormatPCM : public TVxWaveFormatProperty {
 public:
  EVxPCMChannels Channels() const;
  void SetChannels(EVxPCMChannels Value);
  EVxPCMBitsPerSample BitsPerSample() const;
  void SetBitsPerSample(EVxPCMBitsPerSample Value);
};

// Adds the sample rate, one of 8000, 11025, 22050 and 44100 Hz.
class FONORA_API TVxWaveFormatPCMStatic : public TVxWaveFormatPCM {
 public:
  EVxPCMStaticFrequency Frequency() const;
  void SetFrequency(EVxPCMStaticFrequency Value);
};

// Any format, stored whole as "WaveFormatEx".
class FONORA_API TVxWaveFormatACM : public TVxWaveFormatProperty {
 public:
  // Writes N (the format's ByteCount) as 4 bytes, then the record. Raises (empty message)
  // for an incomplete format or a short write.
  void WriteWaveFormatEx(TStream* Stream);
  // Reads N and then a record of N bytes, which replaces the format. Raises (empty message)
  // when fewer than 4 bytes arrive; when the record cannot be read in full the format is
  // left empty (nothing known).
  void ReadWaveFormatEx(TStream* Stream);

 protected:
  void DefineProperties(TFiler* Filer) override;
};

FONORA_API const TClassInfo* ClassInfoOf(TVxWaveFormatProperty*);
FONORA_API const TClassInfo* ClassInfoOf(TVxWaveFormatPCM*);
FONORA_API const TClassInfo* ClassInfoOf(TVxWaveFormatPCMStatic*);
FONORA_API const TClassInfo* ClassInfoOf(TVxWaveFormatACM*);

}  // namespace fonora
