// The audio codec manager: a registry of codec drivers and the calls made on it.
// Each driver lives in a file of its own and registers itself with AcmRegisterDriver.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/mmreg.h"

namespace fonora {

using HACMOBJ = void*;
using HACMDRIVER = void*;

constexpr UINT ACM_METRIC_MAX_SIZE_FORMAT = 50;

// What every driver tells about itself. Conversion entry points are added by the drivers.
class AcmDriver {
 public:
  virtual ~AcmDriver() = default;
  virtual uint16_t FormatTag() const = 0;
  // The largest format record this driver produces or accepts, in bytes.
  virtual uint32_t MaxFormatSize() const = 0;
};

// Adds a driver to the registry (the registry owns it). Called once per driver at start-up.
void AcmRegisterDriver(std::unique_ptr<AcmDriver> driver);
// The registered drivers, in registration order.
const std::vector<std::unique_ptr<AcmDriver>>& AcmDrivers();

// Answers a metric of the whole codec manager. hao must be null. Supported metric:
// ACM_METRIC_MAX_SIZE_FORMAT (a DWORD: the largest format record of all drivers).
MMRESULT acmMetrics(HACMOBJ hao, UINT uMetric, void* pMetric);

}  // namespace fonora
