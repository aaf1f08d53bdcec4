// SPDX-License-Identifier: MIT
// The one-step rules the codec manager's calls share: which driver converts a pair of
// formats, whether a pair is reachable in one step, and which driver answers a suggestion.
// Internal to the codec manager; drivers use AcmDriverBases.h.
#pragma once

#include <string>

#include "acm/AcmDriver.h"

namespace fonora::acm {

// The driver of a valid record, or nullptr.
const AcmDriver* DriverOfValid(const uint8_t* w);
// The driver that converts src to dst in one step: the PCM converter between two PCM
// formats, otherwise the driver of the compressed side.
const AcmDriver* ConvertingDriver(const uint8_t* src, const uint8_t* dst);
// True when dst is reachable from src in one step (the rule every driver's Open keeps).
bool CanConvert(const uint8_t* src, const uint8_t* dst);
// A format reachable from src that keeps the restriction, asked of the driver that owns it.
MMRESULT SuggestFormat(const uint8_t* src, const AcmRestriction& r, AcmRecord& out);
// Copies name into a fixed character field, cut to fit and terminated.
void CopyName(char* dst, size_t size, const std::string& name);
// The full size of a record held by value.
size_t FullSize(const AcmRecord& r);

}  // namespace fonora::acm
