// SPDX-License-Identifier: MIT
// A stream that converts wave data through one codec step while it passes: on the reading
// side it reads an inner stream and hands out converted data, on the writing side it takes
// data and writes the converted data into an inner stream.
//
// Nothing is lost at the end: the writing side converts everything still pending when it is
// destroyed (whole blocks, then the rest) and collects what the codec still holds; the
// reading side does the same when its inner stream ends. So a chain of these streams
// delivers all the sound it was given.
#pragma once

#include <memory>

#include "codec/TVxACMStream.h"
#include "formats/UVxWaveFormat.h"
#include "streams/TVxStream.h"

namespace fonora {

class TVxWaveStreamFormat;

// The parts of one conversion, made before the stream and handed to it whole.
struct RVxACMConversion {
  bool Writing = false;
  TVxStream* Inner = nullptr;  // not owned
  std::unique_ptr<TVxWaveFormat> Format;
  std::unique_ptr<TVxACMStream> Stream;
  std::unique_ptr<TVxACMStreamSourceBuffer> SourceBuffer;
  std::unique_ptr<TVxACMStreamDestinationBuffer> DestinationBuffer;
  std::unique_ptr<TVxACMStreamHeader> Header;
};

// A record for one side with an empty new Format and nothing else.
RVxACMConversion InitConversion(bool Writing);
// Unprepares the header (a refusal raises), then frees the buffers, the header, the codec
// stream and the format.
void FreeConversion(RVxACMConversion& Conversion);

class TVxACMConversionStream : public TVxStream {
 public:
  explicit TVxACMConversionStream(RVxACMConversion Conversion);
  ~TVxACMConversionStream() override;

  // Reads Inner's format and delivers the format the codec manager suggests towards Target;
  // nullptr when that cannot be set up.
  static std::unique_ptr<TVxACMConversionStream> CreateReader(TVxStream* Inner,
                                                              TVxWaveFormat* Target,
                                                              TVxACMStreamOptions Options);
  // Accepts Source data and writes Inner's format; nullptr when that cannot be set up.
  static std::unique_ptr<TVxACMConversionStream> CreateWriter(TVxWaveFormat* Source,
                                                              TVxStream* Inner,
                                                              TVxACMStreamOptions Options);

  TVxFormat* GetFormat() override;
  // Bytes moved, fewer than asked (down to 0) at the end of the data; -1 on a failure of the
  // inner stream or the codec. A block without address or with a negative size, or the wrong
  // side, raises.
  int32_t Read(const TVxMemBlock& Block) override;
  int32_t Write(const TVxMemBlock& Block) override;
  // Writing side: converts what is pending, flushes the codec and writes the result into the
  // inner stream; false when the codec or the inner stream failed (LastError the inner
  // stream's reason). The destructor does the same when Finish was not called, without a result.
  // Reading side: nothing to complete, true.
  bool Finish() override;

  bool Writing() const { return fConversion.Writing; }

 private:
  static std::unique_ptr<TVxACMConversionStream> Create(bool Writing, TVxStream* Inner,
                                                        TVxWaveFormat* Source,
                                                        TVxWaveFormat* Destination,
                                                        TVxACMStreamOptions Options);
  bool ConvertBuffers();
  // After a conversion: the used source bytes go, the produced ones become pending.
  void TakeResults();
  bool ReadAndConvert();
  bool ConvertAndWrite();
  bool WritePending();
  // The writing side's end: everything pending converted and written, the codec flushed;
  // false on the first failure.
  bool Flush();

  RVxACMConversion fConversion;
  std::unique_ptr<TVxWaveStreamFormat> fStreamFormat;
  int32_t fSourceBlock = 1;  // block alignment of the data the codec takes
  bool fInnerEnded = false;  // reading side: the inner stream reported its end
  bool fFinished = false;    // reading side: the codec has handed out everything
  bool fFlushed = false;     // writing side: Flush has run
};

}  // namespace fonora
