// SPDX-License-Identifier: MIT
// PortAudio and the two hosts whose messages it silences (ALSA, JACK), opened at their first use
// (platform/sys/LazyLibrary.h): a command that plays and records nothing on a real device
// never loads them. Every function of them that the PortAudio backend calls is in this one
// table, under its own name and with its header's type; they are not linked, so a function
// missing here fails the link. Their headers come in through this one.
#pragma once

#include <alsa/asoundlib.h>
#include <jack/jack.h>
#include <portaudio.h>

#include "platform/sys/LazyLibrary.h"

namespace fonora::audio {

// The file names come from the build (the libraries it found, by their SONAME).
inline TLazyLibrary kPortAudioLibrary{FONORA_SONAME_PORTAUDIO};
inline TLazyLibrary kAlsaLibrary{FONORA_SONAME_ASOUND};
inline TLazyLibrary kJackLibrary{FONORA_SONAME_JACK};

FONORA_LAZY_FUNCTION(kPortAudioLibrary, Pa_AbortStream);
FONORA_LAZY_FUNCTION(kPortAudioLibrary, Pa_CloseStream);
FONORA_LAZY_FUNCTION(kPortAudioLibrary, Pa_GetDefaultHostApi);
FONORA_LAZY_FUNCTION(kPortAudioLibrary, Pa_GetDeviceInfo);
FONORA_LAZY_FUNCTION(kPortAudioLibrary, Pa_GetErrorText);
FONORA_LAZY_FUNCTION(kPortAudioLibrary, Pa_GetHostApiInfo);
FONORA_LAZY_FUNCTION(kPortAudioLibrary, Pa_GetStreamReadAvailable);
FONORA_LAZY_FUNCTION(kPortAudioLibrary, Pa_GetVersionInfo);
FONORA_LAZY_FUNCTION(kPortAudioLibrary, Pa_GetVersionText);
FONORA_LAZY_FUNCTION(kPortAudioLibrary, Pa_HostApiDeviceIndexToDeviceIndex);
FONORA_LAZY_FUNCTION(kPortAudioLibrary, Pa_Initialize);
FONORA_LAZY_FUNCTION(kPortAudioLibrary, Pa_IsFormatSupported);
FONORA_LAZY_FUNCTION(kPortAudioLibrary, Pa_OpenStream);
FONORA_LAZY_FUNCTION(kPortAudioLibrary, Pa_ReadStream);
FONORA_LAZY_FUNCTION(kPortAudioLibrary, Pa_StartStream);
FONORA_LAZY_FUNCTION(kPortAudioLibrary, Pa_StopStream);
FONORA_LAZY_FUNCTION(kPortAudioLibrary, Pa_WriteStream);

FONORA_LAZY_FUNCTION(kAlsaLibrary, snd_device_name_free_hint);
FONORA_LAZY_FUNCTION(kAlsaLibrary, snd_device_name_get_hint);
FONORA_LAZY_FUNCTION(kAlsaLibrary, snd_device_name_hint);
FONORA_LAZY_FUNCTION(kAlsaLibrary, snd_lib_error_set_handler);

FONORA_LAZY_FUNCTION(kJackLibrary, jack_set_error_function);
FONORA_LAZY_FUNCTION(kJackLibrary, jack_set_info_function);

}  // namespace fonora::audio
