#!/usr/bin/env bash
# bench-audio.sh [BUILD_DIR]: the capture program's cost against a private PulseAudio with a null
# sink as default: CPU of zepho7-audio beside parec of the same monitor (to /dev/null) while 30 s
# of music-like sound plays, CPU in silence (parec gone: a 10 ms recorder on the same monitor
# would set the pace of every stream on it), resident memory, with each thread's share and
# wake-ups; then the time from sound to light (tests/app/music_test.cpp, its bench). Prints each
# figure beside its goal. Needs pulseaudio, pulseaudio-utils and sox (scripts/install-deps.sh).
set -euo pipefail
build=${1:-build/release}
top=$(cd "$(dirname "$0")/.." && pwd)
[[ $build = /* ]] || build=$top/$build
audio=$build/app/zepho7-audio
work=$(mktemp -d /tmp/zepho7-bench-audio-XXXXXX)
pids=()
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do pid=${pids[i]}; kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
export XDG_RUNTIME_DIR=$work HOME=$work PULSE_RUNTIME_PATH=$work/pulse
export PULSE_SERVER=unix:$work/native
# -n: no default.pa; as root the daemon warns but runs, in this folder only.
pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit --use-pid-file=no \
  -L "module-native-protocol-unix socket=$work/native auth-anonymous=1" \
  -L "module-null-sink sink_name=bench" >"$work/pa.log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
pactl set-default-sink bench

sox -n -r 48000 -c 2 "$work/music.wav" synth 30 pinknoise tremolo 2 60 gain -15 2>/dev/null

# CPU seconds (user + system) of a process from /proc.
cpu() { awk -v hz="$(getconf CLK_TCK)" '{print ($14 + $15) / hz}' "/proc/$1/stat"; }
share() { awk -v a="$1" -v b="$2" -v t="$3" 'BEGIN {printf "%.2f", (b - a) / t * 100}'; }

mkfifo "$work/commands"
exec 5<>"$work/commands"
"$audio" <"$work/commands" >/dev/null 2>"$work/audio.err" &
audio_pid=$!; pids+=($audio_pid)
parec -d bench.monitor --format=float32le --rate=48000 --channels=1 --latency-msec=10 >/dev/null &
parec_pid=$!; pids+=($parec_pid)
paplay "$work/music.wav" &
pids+=($!)
sleep 3
seconds=20
a0=$(cpu $audio_pid); p0=$(cpu $parec_pid)
"$top/scripts/thread-split" $audio_pid $seconds >"$work/music-threads"
a1=$(cpu $audio_pid); p1=$(cpu $parec_pid)
audio_cpu=$(share "$a0" "$a1" $seconds); parec_cpu=$(share "$p0" "$p1" $seconds)
rss=$(awk '/VmRSS/ {print $2}' "/proc/$audio_pid/status")
kill $parec_pid 2>/dev/null || true
sleep 9  # the music ends; a second of silence, then quiet
s0=$(cpu $audio_pid)
"$top/scripts/thread-split" $audio_pid 20 >"$work/silence-threads"
s1=$(cpu $audio_pid)
silence_cpu=$(share "$s0" "$s1" 20)

printf 'zepho7-audio with music:   %6s %% of a core  (goal <= 1.5 %%)\n' "$audio_cpu"
printf 'parec of the same monitor: %6s %% of a core  (zepho7-audio goal <= 2 x parec = %s %%)\n' \
  "$parec_cpu" "$(awk -v p="$parec_cpu" 'BEGIN {printf "%.2f", 2 * p}')"
printf 'zepho7-audio in silence:   %6s %% of a core  (goal <= 0.3 %%)\n' "$silence_cpu"
printf 'zepho7-audio resident:     %6s kB            (goal <= 8192 kB)\n' "$rss"
echo 'zepho7-audio threads with music:'; cat "$work/music-threads"
echo 'zepho7-audio threads in silence:'; cat "$work/silence-threads"

# Sound to light: its own sound server, window and simulated keyboard.
tests=$build/tests/app/app_music_tests
if [[ -x $tests ]]; then
  "$tests" --gtest_also_run_disabled_tests --gtest_filter='*DISABLED_BenchSoundToLight' 2>/dev/null |
    grep -E '^sound to light' || echo 'sound to light: the bench failed'
else
  echo "sound to light: $tests not built"
fi
