// SPDX-License-Identifier: MIT
// Format records and coded data from outside (files, databases) through the codec manager.
// Input: one byte with the record's length (at most 64), the record, then the data. The
// record is asked for its details, the sample count its data tells and a PCM suggestion; when a
// stream from it opens, the data goes through it as the conversion streams drive it. Nothing may
// crash, read out of bounds or hand out more than the buffers hold.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "acm/Acm.h"

using namespace fonora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  size_t len = data[0] % 65;
  if (size < 1 + len) return 0;
  // Format buffers are never smaller than the largest format of any codec.
  std::vector<uint8_t> record(64, 0);
  std::memcpy(record.data(), data + 1, len);
  const uint8_t* coded = data + 1 + len;
  size_t codedSize = size - 1 - len;

  ACMFORMATDETAILSA d{};
  d.cbStruct = sizeof d;
  d.dwFormatTag = wfx::FormatTag(record.data());
  d.pwfx = record.data();
  d.cbwfx = DWORD(record.size());
  acmFormatDetailsA(nullptr, &d, ACM_FORMATDETAILSF_FORMAT);

  // The sample count the data tells (frame headers walked, nothing decoded).
  const AcmDataReader read = [&](uint64_t Offset, uint8_t* Buffer, uint32_t Size) -> int64_t {
    if (Offset >= codedSize) return 0;
    const size_t n = std::min<size_t>(Size, codedSize - size_t(Offset));
    std::memcpy(Buffer, coded + Offset, n);
    return int64_t(n);
  };
  uint64_t samples = 0;
  AcmStreamSamples(record.data(), codedSize, read, samples);

  std::vector<uint8_t> pcm(64, 0);
  wfx::SetFormatTag(pcm.data(), WAVE_FORMAT_PCM);
  if (acmFormatSuggest(nullptr, record.data(), pcm.data(), DWORD(pcm.size()),
                       ACM_FORMATSUGGESTF_WFORMATTAG) != MMSYSERR_NOERROR)
    return 0;
  HACMSTREAM has = nullptr;
  if (acmStreamOpen(&has, nullptr, record.data(), pcm.data(), nullptr, 0, 0,
                    ACM_STREAMOPENF_NONREALTIME) != MMSYSERR_NOERROR)
    return 0;
  DWORD srcSize = 4096, dstSize = 0;
  if (acmStreamSize(has, srcSize, &dstSize, ACM_STREAMSIZEF_SOURCE) != MMSYSERR_NOERROR ||
      dstSize == 0 || dstSize > (1u << 24)) {
    acmStreamClose(has, 0);
    return 0;
  }
  std::vector<uint8_t> src(srcSize), dst(dstSize);
  ACMSTREAMHEADER h{};
  h.cbStruct = sizeof h;
  h.pbSrc = src.data();
  h.cbSrcLength = srcSize;
  h.pbDst = dst.data();
  h.cbDstLength = dstSize;
  if (acmStreamPrepareHeader(has, &h, 0) != MMSYSERR_NOERROR) std::abort();
  size_t pos = 0, pending = 0;
  for (int round = 0; round < 10000; ++round) {
    size_t n = std::min(codedSize - pos, src.size() - pending);
    std::memcpy(src.data() + pending, coded + pos, n);
    pos += n;
    pending += n;
    bool last = pos == codedSize;
    h.cbSrcLength = DWORD(pending);
    if (acmStreamConvert(has, &h, last ? ACM_STREAMCONVERTF_END : ACM_STREAMCONVERTF_BLOCKALIGN) !=
        MMSYSERR_NOERROR)
      break;
    if (h.cbSrcLengthUsed > pending || h.cbDstLengthUsed > dstSize) std::abort();
    std::memmove(src.data(), src.data() + h.cbSrcLengthUsed, pending - h.cbSrcLengthUsed);
    pending -= h.cbSrcLengthUsed;
    if (last && h.cbDstLengthUsed == 0) break;
    if (!last && h.cbSrcLengthUsed == 0) break;
  }
  h.cbSrcLength = srcSize;
  h.cbDstLength = dstSize;
  if (acmStreamUnprepareHeader(has, &h, 0) != MMSYSERR_NOERROR) std::abort();
  if (acmStreamClose(has, 0) != MMSYSERR_NOERROR) std::abort();
  return 0;
}
