# SPDX-License-Identifier: MIT
# Copies one public header into the installed layout: cmake -DIN=src -DOUT=dst -P this-file.
# The project's own includes ("db/DB.h") become <fonora/db/DB.h>, so an application needs
# only <prefix>/include on its include path and a private header cannot be found there.
file(READ "${IN}" text)
string(REGEX REPLACE "#include \"([^\"]+)\"" "#include <fonora/\\1>" text "${text}")
file(WRITE "${OUT}" "${text}")
