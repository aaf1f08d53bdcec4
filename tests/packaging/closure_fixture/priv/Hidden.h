// A private header of the fixture.
#pragma once
