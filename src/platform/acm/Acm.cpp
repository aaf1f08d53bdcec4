/*
 * Holds the one process-wide list of codec drivers and answers questions about the whole set from
 * it. The list comes into being on first use with the PCM entry already in it, so PCM stays first
 * and later registrations follow. The metric walks that same list, so a newly added driver counts
 * at the next query.
 */
#include "platform/acm/Acm.h"

#include <algorithm>
#include <mutex>

namespace fonora {

namespace {

// PCM is always present: its records carry no extra bytes, 18 bytes in the full form.
class PcmDescriptor : public AcmDriver {
 public:
  uint16_t FormatTag() const override { return WAVE_FORMAT_PCM; }
  uint32_t MaxFormatSize() const override { return kWaveFormatExSize; }
};

std::vector<std::unique_ptr<AcmDriver>>& Registry() {
  static std::vector<std::unique_ptr<AcmDriver>> drivers = [] {
    std::vector<std::unique_ptr<AcmDriver>> v;
    v.push_back(std::make_unique<PcmDescriptor>());
    return v;
  }();
  return drivers;
}

}  // namespace

// Takes ownership; nothing checks for a second driver with the same tag.
void AcmRegisterDriver(std::unique_ptr<AcmDriver> driver) {
  Registry().push_back(std::move(driver));
}

const std::vector<std::unique_ptr<AcmDriver>>& AcmDrivers() { return Registry(); }

MMRESULT acmMetrics(HACMOBJ hao, UINT uMetric, void* pMetric) {
  if (hao != nullptr) return MMSYSERR_INVALHANDLE;
  if (pMetric == nullptr) return MMSYSERR_INVALPARAM;
  if (uMetric != ACM_METRIC_MAX_SIZE_FORMAT) return MMSYSERR_NOTSUPPORTED;
  DWORD largest = 0;
  for (const auto& d : AcmDrivers()) largest = std::max<DWORD>(largest, d->MaxFormatSize());
  *static_cast<DWORD*>(pMetric) = largest;
  return MMSYSERR_NOERROR;
}

}  // namespace fonora
