// SPDX-License-Identifier: MIT
// The wave-device service on the virtual backend.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <thread>

#include "audio/AudioTestKit.h"
#include "audio/SoundDevices.h"
#include "audio/WaveDevices.h"
#include "platform/sys/WinApi.h"

namespace fonora {
namespace {

using test::Collector;
using test::PcmRecord;
using test::ScopedEnv;

// A header with its own data buffer.
struct Buffer {
  // The header points into the object's own data, so a copied Buffer would still point at the
  // first one's bytes. A size of 0 gives a null lpData with length 0, which the tests of empty
  // buffers rely on.
  explicit Buffer(uint32_t size) : data(size) {
    hdr.lpData = data.empty() ? nullptr : reinterpret_cast<char*>(data.data());
    hdr.dwBufferLength = size;
  }
  std::vector<uint8_t> data;
  WAVEHDR hdr;
};

// The header size passed with each prepare, queue and unprepare call; RefusalsAnswerDistinctCodes
// passes 32 once to show that the argument is checked.
constexpr UINT kHdr = sizeof(WAVEHDR);

// With a single device each way, WAVE_MAPPER and number 0 are both accepted, and number 1 is
// already the first one out of range.
TEST(WaveDevices, VirtualBackendHasOneDefaultDeviceEachWay) {
  ScopedEnv env{{"FONORA_AUDIO", "virtual"}, {"FONORA_VIRTUAL_INPUT", "tone:440"}};
  EXPECT_EQ(waveInGetNumDevs(), 1u);
  EXPECT_EQ(waveOutGetNumDevs(), 1u);
  WAVEINCAPS in;
  ASSERT_EQ(waveInGetDevCaps(0, &in), MMSYSERR_NOERROR);
  EXPECT_TRUE(in.fDefault);
  // The device name carries the configured source, which lets the tests below look the device up
  // by "tone".
  EXPECT_NE(in.szPname.find("tone:440"), std::string::npos);
  WAVEOUTCAPS out;
  EXPECT_EQ(waveOutGetDevCaps(WAVE_MAPPER, &out), MMSYSERR_NOERROR);
  EXPECT_EQ(waveOutGetDevCaps(1, &out), MMSYSERR_BADDEVICEID);
}

// The lists an application shows for a device choice: each device with its number, the name
// SetDeviceName takes and whether it is the default.
TEST(WaveDevices, TheDeviceListsNameEachDevice) {
  ScopedEnv env{{"FONORA_AUDIO", "virtual"}, {"FONORA_VIRTUAL_INPUT", "tone:440"}};
  const std::vector<SoundDevice> in = InputDevices();
  ASSERT_EQ(in.size(), 1u);
  EXPECT_EQ(in[0].id, 0);
  EXPECT_TRUE(in[0].isDefault);
  EXPECT_NE(in[0].name.find("tone:440"), std::string::npos);
  EXPECT_GT(in[0].channels, 0);
  // Starts at a number that no device has here, so the 0 expected below can only have been written
  // by the call.
  UINT found = 99;
  EXPECT_EQ(waveInFindDevice(in[0].name, &found), MMSYSERR_NOERROR);
  EXPECT_EQ(found, 0u);
  const std::vector<SoundDevice> out = OutputDevices();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_TRUE(out[0].isDefault);
  EXPECT_FALSE(out[0].name.empty());
}

// An input device named by a person: its whole name or a part only it has, in any letter case;
// a name no device has is refused, saying which devices there are.
TEST(WaveDevices, InputDeviceIsFoundByName) {
  ScopedEnv env{{"FONORA_AUDIO", "virtual"}, {"FONORA_VIRTUAL_INPUT", "tone:440"}};
  struct Case {
    const char* name;
    MMRESULT result;
  } cases[] = {{"Virtual input (tone:440)", MMSYSERR_NOERROR},
               {"VIRTUAL INPUT (TONE:440)", MMSYSERR_NOERROR},
               {"tone", MMSYSERR_NOERROR},
               {"microphone", MMSYSERR_BADDEVICEID},
               {"", MMSYSERR_BADDEVICEID}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Set afresh for each case: a match must overwrite the 99 with 0, and a refusal must leave it
    // as it is.
    UINT id = 99;
    EXPECT_EQ(waveInFindDevice(c.name, &id), c.result);
    if (c.result == MMSYSERR_NOERROR) {
      EXPECT_EQ(id, 0u);
      EXPECT_EQ(WaveLastErrorDetail(), "");
    } else {
      EXPECT_EQ(id, 99u) << "left alone";
      // The refusal lists the existing device by its full quoted name, whatever was asked for,
      // even an empty name.
      EXPECT_NE(WaveLastErrorDetail().find("\"Virtual input (tone:440)\""), std::string::npos)
          << WaveLastErrorDetail();
    }
  }
}

// Recording a looped ramp: buffers come back full, in order, and together hold the looped file
// without a gap or a repeat.
TEST(WaveDevices, InputFillsQueuedBuffersInOrderFromTheLoopedFile) {
  // At 16-bit mono a frame is 2 bytes, so the 1000-sample ramp is 2000 bytes of sound and the 3000
  // bytes queued below have to wrap round once.
  auto record = PcmRecord(8000, 1, 16);
  std::string path = test::TempPath("ramp.wav");
  test::WriteWave(path, record, test::Ramp16(1000));
  // The string behind c_str() is a temporary that ends with this declaration. That is enough,
  // because ScopedEnv calls setenv in its constructor and setenv copies the value.
  ScopedEnv env{{"FONORA_AUDIO", "virtual"},
                {"FONORA_VIRTUAL_INPUT", ("file:" + path).c_str()},
                {"FONORA_VIRTUAL_PACE", "fast"}};
  Collector notes;
  HWAVEIN h = nullptr;
  ASSERT_EQ(
      waveInOpen(&h, WAVE_MAPPER, record.data(), notes.Fn(), notes.Instance(), CALLBACK_FUNCTION),
      MMSYSERR_NOERROR);
  ASSERT_NE(h, nullptr);
  // Counted without waiting: the open notification must have been delivered by the time waveInOpen
  // returns.
  EXPECT_EQ(notes.Count(MM_WIM_OPEN), 1u);
  // The device works with the address of each queued header, so every Buffer gets its own
  // allocation and stays put while the vector grows.
  std::vector<std::unique_ptr<Buffer>> bufs;
  for (uint32_t size : {600u, 1000u, 1400u}) {  // 3000 bytes: 1500 samples, past the loop point
    bufs.push_back(std::make_unique<Buffer>(size));
    ASSERT_EQ(waveInPrepareHeader(h, &bufs.back()->hdr, kHdr), MMSYSERR_NOERROR);
    ASSERT_EQ(waveInAddBuffer(h, &bufs.back()->hdr, kHdr), MMSYSERR_NOERROR);
  }
  ASSERT_EQ(waveInStart(h), MMSYSERR_NOERROR);
  ASSERT_TRUE(notes.WaitFor(MM_WIM_DATA, 3));
  auto data = notes.Notes(MM_WIM_DATA);
  // Runs on across the buffers: they hold samples 0 to 299, 300 to 799 and 800 to 1499. The third
  // wraps after 200 samples, so at its byte offset 400 the expected value is 1000 % 1000 = 0.
  uint32_t sample = 0;
  for (size_t i = 0; i < 3; i++) {
    EXPECT_EQ(data[i].hdr, &bufs[i]->hdr);
    EXPECT_EQ(data[i].bytes, bufs[i]->hdr.dwBufferLength);
    // An exact comparison, so it also shows that WHDR_INQUEUE has been cleared while the header
    // remains prepared.
    EXPECT_EQ(bufs[i]->hdr.dwFlags, WHDR_DONE | WHDR_PREPARED);
    for (uint32_t off = 0; off < bufs[i]->data.size(); off += 2, sample++)
      ASSERT_EQ(GetLE16(&bufs[i]->data[off]), sample % 1000) << "buffer " << i << " offset " << off;
  }
  EXPECT_EQ(waveInReset(h), MMSYSERR_NOERROR);
  for (auto& b : bufs) EXPECT_EQ(waveInUnprepareHeader(h, &b->hdr, kHdr), MMSYSERR_NOERROR);
  EXPECT_EQ(waveInClose(h), MMSYSERR_NOERROR);
  EXPECT_EQ(notes.Count(MM_WIM_CLOSE), 1u);
  std::remove(path.c_str());
}

// Buffers that end inside a frame, queued one at a time: the split frame continues in the next
// buffer, nothing is lost and the channels stay in step.
TEST(WaveDevices, BuffersEndingInsideAFrameKeepTheChannelsInStep) {
  // Two 16-bit channels make a 4-byte frame. The buffers below end at bytes 6, 12, 19, 24 and 32
  // of the stream, so the first ends between two channels and the third in the middle of a sample.
  auto record = PcmRecord(8000, 2, 16);
  std::string path = test::TempPath("ramp2.wav");
  test::WriteWave(path, record, test::Ramp16(1000, 2));
  ScopedEnv env{{"FONORA_AUDIO", "virtual"},
                {"FONORA_VIRTUAL_INPUT", ("file:" + path).c_str()},
                {"FONORA_VIRTUAL_PACE", "fast"}};
  Collector notes;
  HWAVEIN h = nullptr;
  ASSERT_EQ(waveInOpen(&h, 0, record.data(), notes.Fn(), notes.Instance(), CALLBACK_FUNCTION),
            MMSYSERR_NOERROR);
  // Started with nothing queued. The first buffer must still begin with frame 0, so input may not
  // be used up while no buffer waits for it.
  ASSERT_EQ(waveInStart(h), MMSYSERR_NOERROR);
  std::vector<uint8_t> got;
  for (uint32_t size : {6u, 6u, 7u, 5u, 8u}) {
    Buffer b(size);
    // Taken before the buffer is queued, because at the fast pace it may come back at once; a
    // count read afterwards could include it already, and the wait would then be for a note that
    // never comes.
    size_t returned = notes.Count(MM_WIM_DATA);
    ASSERT_EQ(waveInPrepareHeader(h, &b.hdr, kHdr), MMSYSERR_NOERROR);
    ASSERT_EQ(waveInAddBuffer(h, &b.hdr, kHdr), MMSYSERR_NOERROR);
    ASSERT_TRUE(notes.WaitFor(MM_WIM_DATA, returned + 1));
    // The Buffer is destroyed at the end of this pass, so it has to be back from the device and
    // unprepared before then.
    ASSERT_EQ(waveInUnprepareHeader(h, &b.hdr, kHdr), MMSYSERR_NOERROR);
    got.insert(got.end(), b.data.begin(), b.data.end());
  }
  ASSERT_EQ(got.size(), 32u);
  // Both channels of frame i hold i, and off / 4 is the frame number: the samples at bytes 4 and 6
  // are both 1. A lost or repeated byte would upset all the values after it.
  for (size_t off = 0; off + 2 <= got.size(); off += 2)
    EXPECT_EQ(GetLE16(&got[off]), off / 4) << "at byte " << off;
  EXPECT_EQ(waveInReset(h), MMSYSERR_NOERROR);
  EXPECT_EQ(waveInClose(h), MMSYSERR_NOERROR);
  std::remove(path.c_str());
}

// A 1000 Hz tone stored at 8000 Hz mono and recorded at 44100 Hz stereo 24-bit keeps its pitch:
// the rate is converted, not just relabelled.
TEST(WaveDevices, InputFileIsConvertedToTheOpenedFormat) {
  auto fileRecord = PcmRecord(8000, 1, 16);
  // One second of sound. At 1000 Hz a period is 8 samples, so the file holds 1000 whole periods.
  std::vector<uint8_t> tone(8000 * 2);
  for (int i = 0; i < 8000; i++)
    PutLE16(&tone[2 * i], static_cast<uint16_t>(static_cast<int16_t>(
                              12000 * std::sin(2 * M_PI * 1000 * i / 8000.0))));
  std::string path = test::TempPath("tone.wav");
  test::WriteWave(path, fileRecord, tone);
  ScopedEnv env{{"FONORA_AUDIO", "virtual"},
                {"FONORA_VIRTUAL_INPUT", ("file:" + path).c_str()},
                {"FONORA_VIRTUAL_PACE", "fast"}};
  auto record = PcmRecord(44100, 2, 24);
  Collector notes;
  HWAVEIN h = nullptr;
  ASSERT_EQ(waveInOpen(&h, 0, record.data(), notes.Fn(), notes.Instance(), CALLBACK_FUNCTION),
            MMSYSERR_NOERROR);
  // A frame is 2 channels of 3 bytes, so 44100 * 6 bytes would be one second at 44100 frames and 6
  // bytes each.
  Buffer b(44100 * 6);  // half a second
  ASSERT_EQ(waveInPrepareHeader(h, &b.hdr, kHdr), MMSYSERR_NOERROR);
  ASSERT_EQ(waveInAddBuffer(h, &b.hdr, kHdr), MMSYSERR_NOERROR);
  ASSERT_EQ(waveInStart(h), MMSYSERR_NOERROR);
  ASSERT_TRUE(notes.WaitFor(MM_WIM_DATA, 1));
  int crossings = 0;
  // Reads the left sample of a frame as a signed number. The three bytes go into the top of a
  // 32-bit word and are shifted back down, which carries the sign along: FF FF FF becomes FFFFFF00
  // and then -1.
  auto left = [&](size_t frame) {
    const uint8_t* p = &b.data[frame * 6];
    return static_cast<int32_t>((uint32_t(p[0]) << 8) | (uint32_t(p[1]) << 16) |
                                (uint32_t(p[2]) << 24)) >>
           8;
  };
  // Starts at 1 because each frame is compared with the one before it.
  for (size_t f = 1; f < 22050; f++) {
    // Counts changes of sign, with zero taken as positive; a full period of the tone gives two of
    // them.
    crossings += (left(f - 1) < 0) != (left(f) < 0);
    const uint8_t* p = &b.data[f * 6];
    ASSERT_EQ(std::memcmp(p, p + 3, 3), 0) << "both channels carry the mono signal";
  }
  // Had the 8000 Hz samples merely been relabelled as 44100 Hz, the tone would sound at about 5512
  // Hz and give some 5500 crossings instead of 1000.
  EXPECT_NEAR(crossings, 1000, 10);  // 500 periods in half a second
  EXPECT_EQ(waveInUnprepareHeader(h, &b.hdr, kHdr), MMSYSERR_NOERROR);
  EXPECT_EQ(waveInClose(h), MMSYSERR_NOERROR);
  std::remove(path.c_str());
}

// Stop gives back only the buffer being filled and leaves the others queued, while reset gives
// back everything and sets the position to zero. The real-time pace keeps the first buffer from
// filling before the stop.
TEST(WaveDevices, StopReturnsThePartlyFilledBufferAndResetTheRest) {
  ScopedEnv env{{"FONORA_AUDIO", "virtual"},
                {"FONORA_VIRTUAL_INPUT", "silence"},
                {"FONORA_VIRTUAL_PACE", "realtime"}};
  // At 8-bit mono a frame is one byte, so 8000 bytes last a second and 10 ms are 80 bytes.
  auto record = PcmRecord(8000, 1, 8);
  Collector notes;
  HWAVEIN h = nullptr;
  ASSERT_EQ(waveInOpen(&h, 0, record.data(), notes.Fn(), notes.Instance(), CALLBACK_FUNCTION),
            MMSYSERR_NOERROR);
  Buffer first(8000 * 5), second(8000);  // the first takes five seconds to fill
  for (Buffer* b : {&first, &second}) {
    ASSERT_EQ(waveInPrepareHeader(h, &b->hdr, kHdr), MMSYSERR_NOERROR);
    ASSERT_EQ(waveInAddBuffer(h, &b->hdr, kHdr), MMSYSERR_NOERROR);
  }
  // A queued header belongs to the device even before the start, so it cannot be unprepared yet.
  EXPECT_EQ(waveInUnprepareHeader(h, &first.hdr, kHdr), WAVERR_STILLPLAYING);
  ASSERT_EQ(waveInStart(h), MMSYSERR_NOERROR);
  MMTIME t;
  // Shorter than the five seconds the first buffer needs, so this wait should end while that
  // buffer is still being filled.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(4);
  do {
    ASSERT_EQ(waveInGetPosition(h, &t, sizeof t), MMSYSERR_NOERROR);
    std::this_thread::yield();
  } while (t.cb == 0 && std::chrono::steady_clock::now() < deadline);
  ASSERT_GT(t.cb, 0u);
  // The position read before the stop is a lower bound for what the buffer must hold, since
  // capturing goes on until the stop takes effect.
  const DWORD before = t.cb;
  ASSERT_EQ(waveInStop(h), MMSYSERR_NOERROR);
  auto data = notes.Notes(MM_WIM_DATA);  // the stop hands the buffer back before it returns
  ASSERT_EQ(data.size(), 1u);
  EXPECT_EQ(data[0].hdr, &first.hdr);
  // The 10 ms chunk being captured when the stop came is in the buffer too.
  EXPECT_GE(data[0].bytes, before + 80);
  EXPECT_LT(data[0].bytes, first.hdr.dwBufferLength);
  // The second buffer had not been reached, so the stop leaves it in the queue, and that is why
  // the close below is refused.
  EXPECT_EQ(second.hdr.dwFlags & WHDR_INQUEUE, WHDR_INQUEUE);
  // A refused close leaves the handle open, and the reset that follows still works on it.
  EXPECT_EQ(waveInClose(h), WAVERR_STILLPLAYING);
  ASSERT_EQ(waveInReset(h), MMSYSERR_NOERROR);
  // Read without waiting, so the reset too must deliver its notifications before it returns. The
  // untouched buffer comes back with 0 bytes.
  data = notes.Notes(MM_WIM_DATA);
  ASSERT_EQ(data.size(), 2u);
  EXPECT_EQ(data[1].hdr, &second.hdr);
  EXPECT_EQ(data[1].bytes, 0u);
  ASSERT_EQ(waveInGetPosition(h, &t, sizeof t), MMSYSERR_NOERROR);
  EXPECT_EQ(t.cb, 0u);
  for (Buffer* b : {&first, &second})
    EXPECT_EQ(waveInUnprepareHeader(h, &b->hdr, kHdr), MMSYSERR_NOERROR);
  EXPECT_EQ(waveInClose(h), MMSYSERR_NOERROR);
}

// Each row of the table spoils one thing about an otherwise acceptable open, so that the code
// returned can be tied to that cause. The second half does the same for headers and handles on an
// open device.
TEST(WaveDevices, RefusalsAnswerDistinctCodes) {
  ScopedEnv env{{"FONORA_AUDIO", "virtual"},
                {"FONORA_VIRTUAL_INPUT", "silence"},
                {"FONORA_VIRTUAL_PACE", "fast"}};
  auto pcm = PcmRecord(44100, 2, 16);
  // Only the format tag differs from the good record, so the refusal cannot come from the sizes or
  // rates.
  auto alaw = pcm;
  wfx::SetFormatTag(alaw.data(), WAVE_FORMAT_ALAW);
  auto badAlign = pcm;
  // The matching value is 2 * 16 / 8 = 4 bytes a frame.
  wfx::SetBlockAlign(badAlign.data(), 3);
  auto badRate = pcm;
  // The matching value is 44100 * 4 = 176400 bytes a second.
  wfx::SetAvgBytesPerSec(badRate.data(), 1000);
  auto twelveBits = PcmRecord(8000, 1, 12);
  HWAVEIN h = nullptr;
  struct Case {
    const char* what;
    UINT device;
    const void* format;
    DWORD flags;
    // May be null for a query, which only asks about the format and opens nothing; a real open
    // without it is refused.
    HWAVEIN* handle;
    MMRESULT want;
  } cases[] = {
      {"device number out of range", 1, pcm.data(), CALLBACK_NULL, &h, MMSYSERR_BADDEVICEID},
      {"compressed format", 0, alaw.data(), CALLBACK_NULL, &h, WAVERR_BADFORMAT},
      {"wrong block alignment", 0, badAlign.data(), CALLBACK_NULL, &h, WAVERR_BADFORMAT},
      {"wrong byte rate", 0, badRate.data(), CALLBACK_NULL, &h, WAVERR_BADFORMAT},
      {"12-bit samples", 0, twelveBits.data(), CALLBACK_NULL, &h, WAVERR_BADFORMAT},
      {"no format", 0, nullptr, CALLBACK_NULL, &h, MMSYSERR_INVALPARAM},
      {"no handle", 0, pcm.data(), CALLBACK_NULL, nullptr, MMSYSERR_INVALPARAM},
      {"window callback", 0, pcm.data(), 0x10000, &h, MMSYSERR_INVALFLAG},
      {"thread callback without a thread", 0, pcm.data(), CALLBACK_THREAD, &h, MMSYSERR_INVALPARAM},
      {"query of a good format", 0, pcm.data(), WAVE_FORMAT_QUERY, nullptr, MMSYSERR_NOERROR},
      {"query of a bad format", 0, alaw.data(), WAVE_FORMAT_QUERY, nullptr, WAVERR_BADFORMAT},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(waveInOpen(c.handle, c.device, c.format, 0, 0, c.flags), c.want) << c.what;
    // The rows share h, and none of them may set it: the refusals have nothing to hand out and the
    // queries pass no handle.
    EXPECT_EQ(h, nullptr) << c.what;
  }

  // Buffer and handle misuse on an open device.
  ASSERT_EQ(waveInOpen(&h, 0, pcm.data(), 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
  Buffer b(4000), empty(0);
  EXPECT_EQ(waveInAddBuffer(h, &b.hdr, kHdr), WAVERR_UNPREPARED);
  EXPECT_EQ(waveInPrepareHeader(h, &b.hdr, 32), MMSYSERR_INVALPARAM);
  EXPECT_EQ(waveInPrepareHeader(h, nullptr, kHdr), MMSYSERR_INVALPARAM);
  // An empty header can be prepared, but the input refuses to queue it. The output differs:
  // OutputWritesACompleteWaveFile queues an empty buffer and gets it back.
  ASSERT_EQ(waveInPrepareHeader(h, &empty.hdr, kHdr), MMSYSERR_NOERROR);
  EXPECT_EQ(waveInAddBuffer(h, &empty.hdr, kHdr), MMSYSERR_INVALPARAM);
  ASSERT_EQ(waveInPrepareHeader(h, &b.hdr, kHdr), MMSYSERR_NOERROR);
  ASSERT_EQ(waveInAddBuffer(h, &b.hdr, kHdr), MMSYSERR_NOERROR);
  // The header is already in the queue, and queueing it twice is refused.
  EXPECT_EQ(waveInAddBuffer(h, &b.hdr, kHdr), WAVERR_STILLPLAYING);
  EXPECT_EQ(waveInClose(h), WAVERR_STILLPLAYING);
  // A handle of the wrong direction must be recognised as such, so this is tried while h is open
  // and would be valid for the input calls.
  HWAVEOUT asOutput = reinterpret_cast<HWAVEOUT>(h);
  EXPECT_EQ(waveOutReset(asOutput), MMSYSERR_INVALHANDLE);
  // Takes the queued buffer back; without it the close would be refused once more.
  EXPECT_EQ(waveInReset(h), MMSYSERR_NOERROR);
  EXPECT_EQ(waveInClose(h), MMSYSERR_NOERROR);
  // From here on h is a stale value. The calls must recognise it as closed and answer with a code,
  // just as they do for a null handle.
  EXPECT_EQ(waveInClose(h), MMSYSERR_INVALHANDLE);
  EXPECT_EQ(waveInStart(h), MMSYSERR_INVALHANDLE);
  EXPECT_EQ(waveInStart(nullptr), MMSYSERR_INVALHANDLE);
}

// Misconfiguration is refused with a code and a detail that names the setting.
TEST(WaveDevices, ConfigurationErrorsAreExplained) {
  auto pcm = PcmRecord(8000, 1, 16);
  struct Case {
    // The values for the four environment variables; in each row one of them is wrong and the rest
    // are acceptable.
    const char *audio, *input, *output, *pace;
    // Chooses whether the input or the output is opened, since a bad output setting is looked for
    // by opening the output.
    bool input_side;
    MMRESULT want;
    // Text that the error detail must contain: the variable's name, or the part of its value that
    // was refused.
    const char* detail;
  } cases[] = {
      {"alsa", "silence", "null", "fast", true, MMSYSERR_NODRIVER, "FONORA_AUDIO"},
      {"virtual", "noise", "null", "fast", true, MMSYSERR_NODRIVER, "FONORA_VIRTUAL_INPUT"},
      {"virtual", "tone:abc", "null", "fast", true, MMSYSERR_NODRIVER, "tone"},
      {"virtual", "tone:-5", "null", "fast", true, MMSYSERR_NODRIVER, "tone"},
      {"virtual", "file:/nonexistent/x.wav", "null", "fast", true, MMSYSERR_NODRIVER,
       "/nonexistent/x.wav"},
      {"virtual", "silence", "null", "slow", true, MMSYSERR_NODRIVER, "FONORA_VIRTUAL_PACE"},
      {"virtual", "silence", "speaker", "fast", false, MMSYSERR_NODRIVER, "FONORA_VIRTUAL_OUTPUT"},
      {"virtual", "silence", "file:/nonexistent/out.wav", "fast", false, MMSYSERR_ERROR,
       "/nonexistent/out.wav"},
  };
  for (const auto& c : cases) {
    // Built anew in each pass, so the settings of one row are undone before the next row applies
    // its own.
    ScopedEnv env{{"FONORA_AUDIO", c.audio},
                  {"FONORA_VIRTUAL_INPUT", c.input},
                  {"FONORA_VIRTUAL_OUTPUT", c.output},
                  {"FONORA_VIRTUAL_PACE", c.pace}};
    MMRESULT r;
    if (c.input_side) {
      HWAVEIN h = nullptr;
      r = waveInOpen(&h, WAVE_MAPPER, pcm.data(), 0, 0, CALLBACK_NULL);
    } else {
      HWAVEOUT h = nullptr;
      r = waveOutOpen(&h, WAVE_MAPPER, pcm.data(), 0, 0, CALLBACK_NULL);
    }
    EXPECT_EQ(r, c.want) << c.input << " " << c.output;
    EXPECT_NE(WaveLastErrorDetail().find(c.detail), std::string::npos) << WaveLastErrorDetail();
  }
  // A file that is not a WAVE file.
  std::string path = test::TempPath("junk.wav");
  // The temporary stream is closed at the end of this statement, so the text is in the file before
  // the device opens it.
  std::ofstream(path) << "not a wave file at all";
  ScopedEnv env{{"FONORA_AUDIO", "virtual"}, {"FONORA_VIRTUAL_INPUT", ("file:" + path).c_str()}};
  HWAVEIN h = nullptr;
  EXPECT_EQ(waveInOpen(&h, 0, pcm.data(), 0, 0, CALLBACK_NULL), MMSYSERR_NODRIVER);
  EXPECT_NE(WaveLastErrorDetail().find("not a RIFF WAVE"), std::string::npos)
      << WaveLastErrorDetail();
  std::remove(path.c_str());
}

// Output to a file: buffers (an empty one among them) come back in order and the file holds
// exactly their bytes under a header of the played format.
TEST(WaveDevices, OutputWritesACompleteWaveFile) {
  std::string path = test::TempPath("out.wav");
  ScopedEnv env{{"FONORA_AUDIO", "virtual"},
                {"FONORA_VIRTUAL_OUTPUT", ("file:" + path).c_str()},
                {"FONORA_VIRTUAL_PACE", "fast"}};
  auto record = PcmRecord(22050, 1, 8);
  Collector notes;
  HWAVEOUT h = nullptr;
  ASSERT_EQ(
      waveOutOpen(&h, WAVE_MAPPER, record.data(), notes.Fn(), notes.Instance(), CALLBACK_FUNCTION),
      MMSYSERR_NOERROR);
  // At 8-bit mono a frame is one byte. The sizes add up to 1501, an odd number chosen so that the
  // data chunk needs a pad byte.
  Buffer a(1001), empty(0), c(500);
  // One buffer counts upwards and the other downwards from 200, so swapped, lost or repeated data
  // would show in the comparison.
  for (size_t i = 0; i < a.data.size(); i++) a.data[i] = uint8_t(i);
  for (size_t i = 0; i < c.data.size(); i++) c.data[i] = uint8_t(200 - i % 100);
  for (Buffer* b : {&a, &empty, &c}) {
    ASSERT_EQ(waveOutPrepareHeader(h, &b->hdr, kHdr), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutWrite(h, &b->hdr, kHdr), MMSYSERR_NOERROR);
  }
  ASSERT_TRUE(notes.WaitFor(MM_WOM_DONE, 3));
  auto done = notes.Notes(MM_WOM_DONE);
  EXPECT_EQ(done[0].hdr, &a.hdr);
  EXPECT_EQ(done[1].hdr, &empty.hdr);
  EXPECT_EQ(done[2].hdr, &c.hdr);
  MMTIME t;
  ASSERT_EQ(waveOutGetPosition(h, &t, sizeof t), MMSYSERR_NOERROR);
  // The position counts the bytes played, 1001 + 0 + 500, and the pad byte is not among them.
  EXPECT_EQ(t.cb, 1501u);
  for (Buffer* b : {&a, &empty, &c}) {
    EXPECT_EQ(b->hdr.dwFlags, WHDR_DONE | WHDR_PREPARED);
    EXPECT_EQ(waveOutUnprepareHeader(h, &b->hdr, kHdr), MMSYSERR_NOERROR);
  }
  // The file is read back only after this. ReadWave compares the sizes in the header with the real
  // length: 36 + 1501 + 1 is stored, and with the 8 bytes before it the file must be 1546 bytes
  // long.
  ASSERT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
  EXPECT_EQ(notes.Count(MM_WOM_CLOSE), 1u);
  std::vector<uint8_t> gotRecord, got;
  ASSERT_TRUE(test::ReadWave(path, &gotRecord, &got));  // odd length: the pad byte is in place
  EXPECT_EQ(gotRecord, record);
  std::vector<uint8_t> want(a.data);
  want.insert(want.end(), c.data.begin(), c.data.end());
  EXPECT_EQ(got, want);
  std::remove(path.c_str());
}

// A device plays whole frames only; buffers that end inside a frame must still play every
// frame in order, the split frame completed by the next buffer's first bytes.
TEST(WaveDevices, OutputBuffersEndingInsideAFramePlayInStep) {
  std::string path = test::TempPath("split-frames.wav");
  ScopedEnv env{{"FONORA_AUDIO", "virtual"},
                {"FONORA_VIRTUAL_OUTPUT", ("file:" + path).c_str()},
                {"FONORA_VIRTUAL_PACE", "fast"}};
  // The frames are 6, 3, 12 and 4 bytes. An 8000-byte buffer leaves 2, 2, 8 and 0 bytes over, so
  // the first three cases split frames and the last one does not.
  struct Case {
    uint16_t bits, channels;
  } cases[] = {{24, 2}, {24, 1}, {32, 3}, {16, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.bits) + " bits, " + std::to_string(c.channels) + " channels");
    auto record = PcmRecord(48000, c.channels, c.bits);
    Collector notes;
    HWAVEOUT h = nullptr;
    ASSERT_EQ(waveOutOpen(&h, 0, record.data(), notes.Fn(), notes.Instance(), CALLBACK_FUNCTION),
              MMSYSERR_NOERROR);
    // 8000-byte buffers, as the playing thread queues; 3 of them hold whole frames in all.
    std::vector<Buffer> buffers;
    // Growth would relocate the Buffers, whose headers point into their own data, so room for all
    // three is made first.
    buffers.reserve(3);
    std::vector<uint8_t> want;
    for (int b = 0; b < 3; b++) {
      buffers.emplace_back(8000);
      // The pattern repeats every 251 bytes, a prime that fits neither the frame sizes nor the
      // buffer size, so data shifted by a few bytes cannot match.
      for (size_t i = 0; i < 8000; i++) buffers[b].data[i] = uint8_t((b * 8000 + i) * 7 % 251);
      want.insert(want.end(), buffers[b].data.begin(), buffers[b].data.end());
    }
    // Byte 12 of the format record is the low byte of the block alignment. This cuts the expected
    // data to whole frames; for the frame sizes above, 24000 bytes divide evenly and nothing is
    // cut.
    want.resize(want.size() - want.size() % record[12]);
    for (Buffer& b : buffers) {
      ASSERT_EQ(waveOutPrepareHeader(h, &b.hdr, kHdr), MMSYSERR_NOERROR);
      ASSERT_EQ(waveOutWrite(h, &b.hdr, kHdr), MMSYSERR_NOERROR);
    }
    ASSERT_TRUE(notes.WaitFor(MM_WOM_DONE, 3));
    for (Buffer& b : buffers) ASSERT_EQ(waveOutUnprepareHeader(h, &b.hdr, kHdr), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
    std::vector<uint8_t> gotRecord, got;
    ASSERT_TRUE(test::ReadWave(path, &gotRecord, &got));
    EXPECT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want) << "the frames are out of step";
  }
  std::remove(path.c_str());
}

// Nothing plays while paused: a reset hands the held buffers back and the file stays empty;
// after a restart they play in order.
TEST(WaveDevices, PausedOutputHoldsItsBuffers) {
  std::string path = test::TempPath("paused.wav");
  ScopedEnv env{{"FONORA_AUDIO", "virtual"},
                {"FONORA_VIRTUAL_OUTPUT", ("file:" + path).c_str()},
                {"FONORA_VIRTUAL_PACE", "fast"}};
  auto record = PcmRecord(8000, 1, 16);
  Collector notes;
  HWAVEOUT h = nullptr;
  ASSERT_EQ(waveOutOpen(&h, 0, record.data(), notes.Fn(), notes.Instance(), CALLBACK_FUNCTION),
            MMSYSERR_NOERROR);
  // Paused before anything is written, so even at the fast pace no buffer can slip through.
  ASSERT_EQ(waveOutPause(h), MMSYSERR_NOERROR);
  Buffer a(800), b(800);
  for (Buffer* x : {&a, &b}) {
    ASSERT_EQ(waveOutPrepareHeader(h, &x->hdr, kHdr), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutWrite(h, &x->hdr, kHdr), MMSYSERR_NOERROR);
  }
  ASSERT_EQ(waveOutReset(h), MMSYSERR_NOERROR);
  EXPECT_EQ(notes.Count(MM_WOM_DONE), 2u);
  // The headers are still prepared after the reset, so they can be written again without a second
  // prepare.
  for (Buffer* x : {&a, &b}) ASSERT_EQ(waveOutWrite(h, &x->hdr, kHdr), MMSYSERR_NOERROR);
  ASSERT_EQ(waveOutRestart(h), MMSYSERR_NOERROR);
  // Notes accumulate in the collector: two came from the reset and two more come from playing.
  ASSERT_TRUE(notes.WaitFor(MM_WOM_DONE, 4));
  for (Buffer* x : {&a, &b}) EXPECT_EQ(waveOutUnprepareHeader(h, &x->hdr, kHdr), MMSYSERR_NOERROR);
  ASSERT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
  std::vector<uint8_t> gotRecord, got;
  ASSERT_TRUE(test::ReadWave(path, &gotRecord, &got));
  // Both buffers once, 2 * 800 bytes. If the paused pass had reached the file as well, there would
  // be 3200.
  EXPECT_EQ(got.size(), 1600u);
  std::remove(path.c_str());
}

// Real-time pacing: a buffer of a quarter second is not done before a quarter second has passed.
TEST(WaveDevices, RealtimeOutputTakesThePlayingTime) {
  ScopedEnv env{{"FONORA_AUDIO", "virtual"},
                {"FONORA_VIRTUAL_OUTPUT", "null"},
                {"FONORA_VIRTUAL_PACE", "realtime"}};
  auto record = PcmRecord(8000, 1, 16);
  Collector notes;
  HWAVEOUT h = nullptr;
  ASSERT_EQ(waveOutOpen(&h, 0, record.data(), notes.Fn(), notes.Instance(), CALLBACK_FUNCTION),
            MMSYSERR_NOERROR);
  // 16-bit mono at 8000 Hz uses 16000 bytes a second, so 4000 bytes last 250 ms.
  Buffer a(4000);
  ASSERT_EQ(waveOutPrepareHeader(h, &a.hdr, kHdr), MMSYSERR_NOERROR);
  // Taken before the write so that no playing time is missed. Only a lower limit is checked below,
  // because a busy machine can lengthen the wait but not shorten it.
  auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(waveOutWrite(h, &a.hdr, kHdr), MMSYSERR_NOERROR);
  ASSERT_TRUE(notes.WaitFor(MM_WOM_DONE, 1));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));
  EXPECT_EQ(waveOutUnprepareHeader(h, &a.hdr, kHdr), MMSYSERR_NOERROR);
  EXPECT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
}

}  // namespace
}  // namespace fonora

namespace fonora {
namespace {

// Thread callbacks: the device's messages land in the given thread's queue, the header in the
// second parameter and the handle in the first.
TEST(WaveDevices, ThreadCallbackPostsToTheThreadsQueue) {
  ScopedEnv env{{"FONORA_AUDIO", "virtual"},
                {"FONORA_VIRTUAL_INPUT", "tone:1000"},
                {"FONORA_VIRTUAL_PACE", "fast"}};
  MSG msg;
  // Looking for a message makes the system create the queue of this thread, which must exist
  // before the device posts to it. PM_NOREMOVE leaves any message in place.
  PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);  // this thread's queue
  auto record = PcmRecord(16000, 1, 16);
  HWAVEIN h = nullptr;
  // With CALLBACK_THREAD the callback argument is a thread id instead of a function address.
  ASSERT_EQ(waveInOpen(&h, 0, record.data(), GetCurrentThreadId(), 0, CALLBACK_THREAD),
            MMSYSERR_NOERROR);
  Buffer b(3200);
  ASSERT_EQ(waveInPrepareHeader(h, &b.hdr, kHdr), MMSYSERR_NOERROR);
  ASSERT_EQ(waveInAddBuffer(h, &b.hdr, kHdr), MMSYSERR_NOERROR);
  ASSERT_EQ(waveInStart(h), MMSYSERR_NOERROR);
  std::vector<UINT> seen;
  while (seen.empty() || seen.back() != MM_WIM_DATA) {
    // GetMessageA blocks until a message arrives. It returns 0 for a quit message and -1 for an
    // error, so only a positive result means that msg can be examined.
    ASSERT_GT(GetMessageA(&msg, nullptr, 0, 0), 0);
    seen.push_back(msg.message);
    EXPECT_EQ(msg.wParam, reinterpret_cast<WPARAM>(h));
  }
  EXPECT_EQ(seen, (std::vector<UINT>{MM_WIM_OPEN, MM_WIM_DATA}));
  // msg still holds the last message read, which the loop condition guarantees is MM_WIM_DATA.
  EXPECT_EQ(msg.lParam, reinterpret_cast<LPARAM>(&b.hdr));
  EXPECT_EQ(b.hdr.dwBytesRecorded, 3200u);
  ASSERT_EQ(waveInReset(h), MMSYSERR_NOERROR);
  ASSERT_EQ(waveInUnprepareHeader(h, &b.hdr, kHdr), MMSYSERR_NOERROR);
  ASSERT_EQ(waveInClose(h), MMSYSERR_NOERROR);
  // The close message was posted to the queue, so it can still be read after the handle has been
  // closed.
  ASSERT_GT(GetMessageA(&msg, nullptr, 0, 0), 0);
  EXPECT_EQ(msg.message, MM_WIM_CLOSE);
}

}  // namespace
}  // namespace fonora
