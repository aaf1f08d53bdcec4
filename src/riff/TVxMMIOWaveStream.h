// SPDX-License-Identifier: MIT
// A WAVE file as a stream of its sample bytes: readers of existing files and writers of new
// ones, over named files or over any TVxStream. A writer's file is complete only when the
// stream is destroyed.
//
// Stored layout: "RIFF" size "WAVE", "fmt " with the format record (16 bytes for PCM, else 18 +
// the extra-byte count, padded to even), "fact" with the sample count only when it is not 0,
// then "data" with the sample bytes (padded to even). No other chunk is written. Formats whose
// byte rate varies (FLAC) always get the "fact" chunk: finishing stores in it the sample count
// the coded stream tells and in the format record the true mean byte rate, so that every
// reader finds the right length.
//
// Long files: the writer of long files (OpenLongWriteStream) reserves room for a "ds64" chunk
// and passes 2 GiB; a file that ends up larger than its limit becomes RF64 when it is finished
// (see platform/mmio/WaveHeader.h). Readers read RF64 files as far as 32-bit positions reach.
#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/Export.h"
#include "platform/rtl/SysUtils.h"
#include "riff/TVxMMIO.h"
#include "riff/UVxWaveStream.h"

namespace fonora {

enum class WaveHeaderStep;

class FONORA_API TVxMMIOWaveStream : public TVxStream {
 public:
  // Takes ownership of the file and both descriptors; Format stays the caller's (the stream
  // keeps its own copy).
  TVxMMIOWaveStream(std::unique_ptr<TVxMMIOStream> AMMIOStream,
                    std::unique_ptr<TVxRiffChunk> ARiffChunk,
                    std::unique_ptr<TVxRiffChunk> ADataChunk, TVxWaveStreamFormat* AFormat);
  // Finishes the file (see Finish) when that has not been done, then closes it.
  ~TVxMMIOWaveStream() override;

  // Readers: nullptr when the file is not a readable WAVE file. Over a stream, the stream stays
  // the caller's and must stand at its start. A file whose size cannot be found (a pipe, a
  // device) raises, saying that a seekable file is needed: chunks are searched only within
  // the file's known size. The data read are the bytes the file really holds, up to the size
  // its "data" chunk declares.
  template <class T = TVxMMIOWaveStream>
  static std::unique_ptr<T> OpenReadFile(const std::string& FileName) {
    return ReadHeader<T>(TVxMMIOStream::OpenFile(FileName, mmRead));
  }
  template <class T = TVxMMIOWaveStream>
  static std::unique_ptr<T> OpenReadStream(TVxStream* Stream) {
    return ReadHeader<T>(TVxMMIOStream::OpenStream(Stream, mmRead));
  }
  // Writers: create (or truncate) the file and write the header; nullptr when the header cannot
  // be written. An incomplete format raises with an empty message.
  template <class T = TVxMMIOWaveStream>
  static std::unique_ptr<T> OpenWriteFile(const std::string& FileName,
                                          TVxWaveStreamFormat* Format) {
    return WriteHeader<T>(TVxMMIOStream::OpenFile(FileName, mmWrite), Format);
  }
  template <class T = TVxMMIOWaveStream>
  static std::unique_ptr<T> OpenWriteStream(TVxStream* Stream, TVxWaveStreamFormat* Format) {
    return WriteHeader<T>(TVxMMIOStream::OpenStream(Stream, mmWrite), Format);
  }
  // The writer of long files into Stream: the header as OpenWriteStream writes it, with a
  // "JUNK" chunk reserved after the form type; the data go straight into Stream, one write
  // after the other, also past 2 GiB (Stream must take that: a file descriptor's stream does,
  // and seek back into the header at the end). Finishing a file larger than WideAfter bytes
  // (at most 2 GiB less one) makes it RF64; a smaller one stays a classic WAVE file with the
  // "JUNK" chunk as padding. The data cannot be read or seeked while written.
  template <class T = TVxMMIOWaveStream>
  static std::unique_ptr<T> OpenLongWriteStream(TVxStream* Stream, TVxWaveStreamFormat* Format,
                                                int64_t WideAfter) {
    auto result = WriteHeader<T>(TVxMMIOStream::OpenStream(Stream, mmWrite), Format, true);
    if (result) {
      result->fLong = Stream;
      result->fWideAfter = std::clamp<int64_t>(WideAfter, 0, MaxFileSize);
    }
    return result;
  }
  // What a WAVE file of FileBytes bytes holds, from Head, its first bytes (all of its header):
  // for a file too large to be opened as a stream. Format is nullptr when Head holds no
  // readable header; the data bytes present and the playing time count the file's real size.
  static RVxWaveFileInfo DescribeHead(const std::vector<uint8_t>& Head, int64_t FileBytes);
  // The format of the WAVE file in Stream (a copy the caller owns); nullptr when it holds none.
  static std::unique_ptr<TVxWaveStreamFormat> ReadStreamFormat(TVxStream* Stream);

  // Positions count from the first sample byte and are bounded by the data size (a writer of
  // long files past 2 GiB: -1).
  int32_t GetPosition() override;
  // The stream's own format: callers copy it and never destroy it.
  TVxFormat* GetFormat() override;
  int32_t Read(const TVxMemBlock& Block) override;
  // Bytes the stream below really took; -1 (LastError telling why) when it took none. The
  // data never grows past the largest size a WAVE file with 32-bit positions can hold (2 GiB
  // in all): a write reaching it takes the whole blocks that fit and answers the short count,
  // the next one -1, both with LastError EFBIG. The writer of long files has no such limit.
  int32_t Write(const TVxMemBlock& Block) override;
  bool Seek(const TVxSeekRequest& Request) override;
  // A written file: stores the data size (the bytes really written, up to the furthest one)
  // and the RIFF size. Every step is tried even when one before it failed, so that a file
  // whose end could not be written still describes what it holds where it can. False when a
  // step failed, LastError telling why. A reader has nothing to complete: true.
  bool Finish() override;

  TVxMMIOStream* MMIOStream() const { return fMMIOStream.get(); }
  TVxRiffChunk* RiffChunk() const { return fRiffChunk.get(); }
  TVxRiffChunk* DataChunk() const { return fDataChunk.get(); }
  TVxChildStream* DataStream() const { return fDataStream.get(); }
  // Whether the file read holds a "fact" chunk (a PCM reader's count may be made from the data
  // size instead).
  bool FactStored() const { return fFactStored; }
  // A written file that finishing made RF64.
  bool Wide() const { return fWide; }
  // What a reader's file holds. The playing time counts the bytes really present: a "fact"
  // count is taken for compressed data only while the data chunk is whole.
  RVxWaveFileInfo Describe();

  // The steps of a reader's header that depend on nothing but the header, for readers
  // that parse it themselves (RecordingInfoReader): what a reader makes of the header
  // reader's outcome (true: a header was found; false: no readable WAVE file; raises for a
  // file whose size cannot be found, saying why), and the format of a found format record
  // (nullptr: not a usable one).
  static bool AcceptHeader(WaveHeaderStep Step);
  static std::unique_ptr<TVxWaveFormat> RecordFormat(const std::vector<uint8_t>& Record);
  // Describe's playing time of DataBytes present of a data chunk declared DeclaredBytes long,
  // in the format of Record, with the "fact" count when the file holds one.
  static int64_t HeaderPlayingMs(const uint8_t* Record, int64_t DataBytes, uint32_t DeclaredBytes,
                                 bool FactStored, uint32_t FactSamples);

 private:
  // What a header step found or wrote: the parts of a new stream, or nothing.
  struct Header {
    std::unique_ptr<TVxRiffChunk> Riff, Data;
    std::unique_ptr<TVxWaveStreamFormat> Format;
    int64_t Present = 0;  // the data bytes the file really holds (read side)
    bool FactStored = false;
    DWORD RecordAt = 0, FactAt = 0;  // written: where the format record and fact count are
    DWORD WideAt = 0;                // written: the reserved chunk of a long file
    bool Counted = false;            // written: the count and mean rate are stored at the end
  };
  static Header ReadHeaderParts(TVxMMIOStream* M);
  static Header WriteHeaderParts(TVxMMIOStream* M, TVxWaveStreamFormat* Format, bool Long);

  template <class T>
  static std::unique_ptr<T> ReadHeader(std::unique_ptr<TVxMMIOStream> M) {
    if (!M) return nullptr;
    Header h = ReadHeaderParts(M.get());
    if (!h.Data) return nullptr;  // M goes, closing the file
    auto result =
        std::make_unique<T>(std::move(M), std::move(h.Riff), std::move(h.Data), h.Format.get());
    result->LimitData(h.Present);
    result->fFactStored = h.FactStored;
    return result;
  }
  // Narrows the data window of a reader to the bytes really present.
  void LimitData(int64_t Present);
  template <class T>
  static std::unique_ptr<T> WriteHeader(std::unique_ptr<TVxMMIOStream> M,
                                        TVxWaveStreamFormat* Format, bool Long = false) {
    if (!M) return nullptr;
    Header h = WriteHeaderParts(M.get(), Format, Long);
    if (!h.Data) return nullptr;
    auto result = std::make_unique<T>(std::move(M), std::move(h.Riff), std::move(h.Data), Format);
    result->fRecordAt = h.RecordAt;
    result->fFactAt = h.FactAt;
    result->fWideAt = h.WideAt;
    result->fCounted = h.Counted;
    return result;
  }

  std::unique_ptr<TVxMMIOStream> fMMIOStream;
  std::unique_ptr<TVxRiffChunk> fRiffChunk;
  std::unique_ptr<TVxRiffChunk> fDataChunk;
  std::unique_ptr<TVxWaveStreamFormat> fFormat;
  std::unique_ptr<TVxChildStream> fDataStream;
  int64_t fDataEnd = 0;  // written: the end of the furthest byte the stream below took
  // The sample frames of the data written, as the coded stream tells them (its end is read
  // from the kept tail, else back from the file); false when it does not tell.
  bool CountSamples(uint64_t& Samples);
  // Keeps the last bytes written, for CountSamples.
  void KeepTail(int64_t Position, const uint8_t* Bytes, int64_t Count);
  // The end a count reads: well over the two frames a FLAC count looks at (4608-frame blocks
  // of 8 channels of 24 bits are 110 KB).
  static constexpr size_t kKeptTail = size_t{256} * 1024;

  bool fFinished = false;
  bool fFactStored = false;
  DWORD fRecordAt = 0, fFactAt = 0;  // written: where the format record and fact count are
  bool fCounted = false;
  // The writer of long files: the stream the data go into, the size past which the file is
  // finished as RF64, the reserved chunk, and whether it was.
  TVxStream* fLong = nullptr;
  int64_t fWideAfter = 0;
  DWORD fWideAt = 0;
  bool fWide = false;
  // Finishes a long file larger than fWideAfter as RF64; false (Failure telling why) on a
  // failed write.
  bool FinishWide(uint64_t Samples, bool Counted, int& Failure);
  std::vector<uint8_t> fTail;  // counted formats: the last bytes written, from fTailStart
  int64_t fTailStart = 0;
};

}  // namespace fonora
