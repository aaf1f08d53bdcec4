// SPDX-License-Identifier: MIT
// A private header of the fixture.
#pragma once
