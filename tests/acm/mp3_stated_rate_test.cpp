// SPDX-License-Identifier: MIT
// MP3 decoding when the format record states a higher byte rate than the stream has (a damaged
// or variable-rate file): buffers are sized from the stated rate, so each conversion's input
// decodes to more than its output buffer takes. The decoder must leave the rest of the input
// for the next call rather than hold the decoded surplus, which grew with the file's length.
#include <gtest/gtest.h>

#include "acm/AcmTestKit.h"

namespace fonora {
namespace {

using namespace testkit;

TEST(Mp3Decoder, OverstatedByteRateHoldsBackInputNotOutput) {
  AcmRecord pcm = acm::MakePcmRecord(22050, 16, 1);
  AcmRecord mp3 = SuggestFrom(pcm.data(), WAVE_FORMAT_MPEGLAYER3, 1, 22050);
  ASSERT_FALSE(mp3.empty());
  std::vector<uint8_t> coded, truthful, overstated;
  ASSERT_TRUE(ConvertAll(pcm.data(), mp3.data(), Sine(22050, 1, 10.0, 440), coded));
  ASSERT_TRUE(ConvertAll(mp3.data(), pcm.data(), coded, truthful));

  AcmRecord lying = mp3;
  wfx::SetAvgBytesPerSec(lying.data(), 320000 / 8);
  ASSERT_GT(wfx::AvgBytesPerSec(lying.data()), 2 * wfx::AvgBytesPerSec(mp3.data()));

  // One conversion by hand: a full source buffer of the denser stream.
  HACMSTREAM has = nullptr;
  ASSERT_EQ(acmStreamOpen(&has, nullptr, lying.data(), pcm.data(), nullptr, 0, 0,
                          ACM_STREAMOPENF_NONREALTIME),
            0u);
  const DWORD srcBuf = 8192;
  DWORD dstBuf = 0;
  ASSERT_EQ(acmStreamSize(has, srcBuf, &dstBuf, ACM_STREAMSIZEF_SOURCE), 0u);
  std::vector<uint8_t> s(coded.begin(), coded.begin() + srcBuf), d(dstBuf);
  ACMSTREAMHEADER h{};
  h.cbStruct = sizeof h;
  h.pbSrc = s.data();
  h.cbSrcLength = srcBuf;
  h.pbDst = d.data();
  h.cbDstLength = dstBuf;
  ASSERT_EQ(acmStreamPrepareHeader(has, &h, 0), 0u);
  ASSERT_EQ(acmStreamConvert(has, &h, ACM_STREAMCONVERTF_BLOCKALIGN), 0u);
  EXPECT_GT(h.cbSrcLengthUsed, 0u);
  EXPECT_LT(h.cbSrcLengthUsed, srcBuf) << "the input the output buffer cannot take waits";
  EXPECT_EQ(h.cbDstLengthUsed, dstBuf);
  ASSERT_EQ(acmStreamUnprepareHeader(has, &h, 0), 0u);
  ASSERT_EQ(acmStreamClose(has, 0), 0u);

  // Converting the whole file loses nothing: the same sound as with the true rate.
  ASSERT_TRUE(ConvertAll(lying.data(), pcm.data(), coded, overstated));
  EXPECT_EQ(overstated, truthful);
}

}  // namespace
}  // namespace fonora
