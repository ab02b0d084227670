// Capture of the default sink's monitor through libpulse (PulseAudio, or PipeWire through
// pipewire-pulse): mono float samples in about 10 ms fragments into a CaptureSession, with the
// commands read from a file descriptor in the same loop. Follows a change of the default sink,
// and reconnects with back-off (1 s doubling up to 10 s) while there is no server.
#pragma once

#include "audio/capture_session.h"

namespace zepho7::audio {

inline constexpr int kCaptureRate = 48000;

// Runs until a quit command, the end of the command input (when watched), or a failed write.
// command_fd < 0: no command input. Returns the program's exit code.
int RunPulseCapture(CaptureSession& session, int command_fd);

}  // namespace zepho7::audio
