/*
 * Reaches the desktop sound server through libpulse's own mainloop, stepped by hand so that every
 * call stops at its deadline. Connect reuses a ready context or builds a new one. Each query or
 * change starts an operation, and Wait drives the loop until that operation is done, cancelling it
 * otherwise. Refresh rebuilds the sink and source lists and marks headset endpoints by their USB
 * properties. The monitor is a module-loopback sink input tagged with a role property and found by
 * scanning sink inputs. While it is absent, its volume is only kept in monitor_scalar_, to be
 * applied when unmuting loads it.
 */
#include "devices/audio_sdk/pulse_side.h"

#include <pulse/pulseaudio.h>

#include <strings.h>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace zepho7::osconf {

namespace {

// LoadMonitor writes this key=value pair onto the loopback's sink input, and OnSinkInput
// recognises the stream only by it, also after a restart.
constexpr const char* kMonitorRole = "monitor";
constexpr const char* kRoleProperty = "zepho7.role";
constexpr double kSilenceDb = -120.0;

// Strips one leading "0x" or "0X" and then compares without case, so "0x0C76" equals "0c76"; null
// never matches.
bool SameId(const char* text, const char* id) {
    if (text == nullptr)
        return false;
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        text += 2;
    return strcasecmp(text, id) == 0;
}

// Clamped to 0..1 and rounded, so 0.5 becomes 32768 with PA_VOLUME_NORM at 65536.
pa_volume_t ToVolume(double scalar) {
    scalar = std::clamp(scalar, 0.0, 1.0);
    return static_cast<pa_volume_t>(std::lround(scalar * PA_VOLUME_NORM));
}

// Averages the channels; a stereo volume of 32768/32768 gives 0.5. Volumes above normal give more
// than 1.0.
double ToScalar(const pa_cvolume& v) {
    return static_cast<double>(pa_cvolume_avg(&v)) / PA_VOLUME_NORM;
}

struct ListResult {
    std::vector<PulseEndpoint>* out;
    bool sources;
};

// Works for both sink and source info because both carry name, index, channel_map and proplist; a
// null name is stored as "".
template <typename Info>
void TakeEndpoint(const Info* i, std::vector<PulseEndpoint>& out) {
    PulseEndpoint e;
    e.name = i->name != nullptr ? i->name : "";
    e.index = i->index;
    e.channels = i->channel_map.channels;
    e.headset = IsHeadsetDevice(pa_proplist_gets(i->proplist, PA_PROP_DEVICE_BUS),
                                pa_proplist_gets(i->proplist, PA_PROP_DEVICE_VENDOR_ID),
                                pa_proplist_gets(i->proplist, PA_PROP_DEVICE_PRODUCT_ID));
    out.push_back(std::move(e));
}

// A nonzero eol marks the end of the list or an error and carries no info.
void OnSink(pa_context*, const pa_sink_info* i, int eol, void* data) {
    if (eol == 0 && i != nullptr)
        TakeEndpoint(i, *static_cast<std::vector<PulseEndpoint>*>(data));
}

void OnSource(pa_context*, const pa_source_info* i, int eol, void* data) {
    // A sink's monitor carries the sink's device properties: it is not a microphone.
    if (eol == 0 && i != nullptr && i->monitor_of_sink == PA_INVALID_INDEX)
        TakeEndpoint(i, *static_cast<std::vector<PulseEndpoint>*>(data));
}

struct LevelResult {
    bool found = false;
    StreamLevel level;
};

// `found` stays false when the by-name lookup returns no source, and the caller then reports
// nothing.
void OnSourceLevel(pa_context*, const pa_source_info* i, int eol, void* data) {
    if (eol == 0 && i != nullptr) {
        auto& r = *static_cast<LevelResult*>(data);
        r.found = true;
        r.level = {ToScalar(i->volume), i->mute != 0};
    }
}

struct StreamResult {
    bool found = false;
    uint32_t index = 0;
    uint8_t channels = 2;
    StreamLevel level;
};

void OnSinkInput(pa_context*, const pa_sink_input_info* i, int eol, void* data) {
    if (eol != 0 || i == nullptr)
        return;
    const char* role = pa_proplist_gets(i->proplist, kRoleProperty);
    auto& r = *static_cast<StreamResult*>(data);
    // Only the first sink input with the monitor role is taken; later ones are ignored.
    if (!r.found && role != nullptr && std::strcmp(role, kMonitorRole) == 0) {
        r.found = true;
        r.index = i->index;
        r.channels = i->volume.channels;
        r.level = {ToScalar(i->volume), i->mute != 0};
    }
}

// Writes into a local of the waiting caller; Wait cancels unfinished operations, so this runs only
// while that local is alive.
void OnSuccess(pa_context*, int success, void* data) {
    *static_cast<int*>(data) = success;
}

void OnIndex(pa_context*, uint32_t index, void* data) {
    *static_cast<uint32_t*>(data) = index;
}

}  // namespace

bool IsHeadsetDevice(const char* bus, const char* vendor, const char* product) {
    return bus != nullptr && strcasecmp(bus, "usb") == 0 && SameId(vendor, "0c76") &&
           SameId(product, "1630");
}

// A level of 0 or below gives "-120.00" and 1.0 gives "0.00". 0.5 gives about "-18.06" on
// libpulse's cubic volume scale. Tiny positive levels are raised to -120.
std::string DecibelText(double scalar) {
    double db = kSilenceDb;
    if (scalar > 0)
        db = std::max(kSilenceDb, pa_sw_volume_to_dB(ToVolume(scalar)));
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", db);
    return text;
}

// pa_mainloop_new may return null; Ready reports that, and Connect refuses to run without a loop.
PulseSide::PulseSide() : loop_(pa_mainloop_new()) {}

PulseSide::~PulseSide() {
    // The context is dropped before the loop it was built on is freed.
    Drop();
    if (loop_ != nullptr)
        pa_mainloop_free(loop_);
}

void PulseSide::Drop() {
    if (context_ != nullptr) {
        pa_context_disconnect(context_);
        pa_context_unref(context_);
        context_ = nullptr;
    }
}

// The time left becomes the poll timeout in microseconds. A deadline already passed fails without
// polling, which ends every waiting loop.
bool PulseSide::Iterate(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()).count();
    if (left <= 0)
        return false;
    if (pa_mainloop_prepare(loop_, static_cast<int>(left)) < 0 || pa_mainloop_poll(loop_) < 0 ||
        pa_mainloop_dispatch(loop_) < 0) {
        return false;
    }
    return true;
}

bool PulseSide::Connect(Clock::time_point deadline) {
    if (loop_ == nullptr)
        return false;
    // A context is reused only while READY; any other state leads to a new one.
    if (context_ != nullptr && pa_context_get_state(context_) == PA_CONTEXT_READY)
        return true;
    // A context that failed (the server stopped) is not used again: a new one tries afresh.
    Drop();
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Zepho7 headset");
    context_ = pa_context_new_with_proplist(pa_mainloop_get_api(loop_), nullptr, props);
    pa_proplist_free(props);
    if (context_ == nullptr)
        return false;
    // NOAUTOSPAWN: when no server is running, the connection fails instead of starting one.
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        Drop();
        return false;
    }
    for (;;) {
        const pa_context_state_t state = pa_context_get_state(context_);
        if (state == PA_CONTEXT_READY)
            return true;
        // States past the good ones (failed, terminated) and a passed deadline both discard the
        // half-made context.
        if (!PA_CONTEXT_IS_GOOD(state) || !Iterate(deadline)) {
            Drop();
            return false;
        }
    }
}

bool PulseSide::Wait(pa_operation* op, Clock::time_point deadline) {
    // A null operation means the request could not be issued.
    if (op == nullptr)
        return false;
    bool done = false;
    for (;;) {
        if (pa_operation_get_state(op) == PA_OPERATION_DONE) {
            done = true;
            break;
        }
        if (pa_operation_get_state(op) == PA_OPERATION_CANCELLED || !Iterate(deadline) ||
            !PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) {
            break;
        }
    }
    if (!done)
        pa_operation_cancel(op);  // its callback, holding our stack, is never called
    pa_operation_unref(op);
    // After a broken connection the context is dropped, so the next Connect starts afresh.
    if (!done && !PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)))
        Drop();
    return done;
}

bool PulseSide::Refresh(Clock::time_point deadline) {
    // The lists are cleared first, so any failure leaves both empty, as the header promises. New
    // results go into locals and replace the lists only after both queries finish.
    sinks_.clear();
    sources_.clear();
    if (!Connect(deadline))
        return false;
    std::vector<PulseEndpoint> sinks;
    std::vector<PulseEndpoint> sources;
    if (!Wait(pa_context_get_sink_info_list(context_, OnSink, &sinks), deadline) ||
        !Wait(pa_context_get_source_info_list(context_, OnSource, &sources), deadline)) {
        return false;
    }
    sinks_ = std::move(sinks);
    sources_ = std::move(sources);
    return true;
}

const PulseEndpoint* PulseSide::HeadsetSink() const {
    const auto it = std::find_if(sinks_.begin(), sinks_.end(),
                                 [](const PulseEndpoint& e) { return e.headset; });
    return it == sinks_.end() ? nullptr : &*it;
}

std::optional<StreamLevel> PulseSide::SourceLevel(const PulseEndpoint& source,
                                                  Clock::time_point deadline) {
    if (!Connect(deadline))
        return std::nullopt;
    LevelResult r;
    // Looked up by name, so the answer reflects the server's current state rather than the listed
    // values.
    if (!Wait(pa_context_get_source_info_by_name(context_, source.name.c_str(), OnSourceLevel, &r),
              deadline) ||
        !r.found) {
        return std::nullopt;
    }
    return r.level;
}

bool PulseSide::SetSourceVolume(const PulseEndpoint& source, double scalar,
                                Clock::time_point deadline) {
    if (!Connect(deadline))
        return false;
    pa_cvolume v;
    // Every channel gets the same volume; a channel count of 0 is raised to 1.
    pa_cvolume_set(&v, std::max<uint8_t>(source.channels, 1), ToVolume(scalar));
    int ok = 0;
    // Success needs both a finished operation and the server's own success flag.
    return Wait(pa_context_set_source_volume_by_name(context_, source.name.c_str(), &v, OnSuccess,
                                                     &ok),
                deadline) &&
           ok != 0;
}

bool PulseSide::SetSourceMute(const PulseEndpoint& source, bool muted, Clock::time_point deadline) {
    if (!Connect(deadline))
        return false;
    int ok = 0;
    return Wait(pa_context_set_source_mute_by_name(context_, source.name.c_str(), muted ? 1 : 0,
                                                   OnSuccess, &ok),
                deadline) &&
           ok != 0;
}

std::optional<uint32_t> PulseSide::FindMonitorStream(Clock::time_point deadline) {
    StreamResult r;
    if (!Wait(pa_context_get_sink_input_info_list(context_, OnSinkInput, &r), deadline) ||
        !r.found) {
        return std::nullopt;
    }
    // Remembers the stream's channel count for setting the level after a fresh load.
    monitor_channels_ = std::max<uint8_t>(r.channels, 1);
    return r.index;
}

std::optional<StreamLevel> PulseSide::MonitorLevel(const PulseEndpoint& /*source*/,
                                                   Clock::time_point deadline) {
    if (HeadsetSink() == nullptr || !Connect(deadline))
        return std::nullopt;
    StreamResult r;
    if (!Wait(pa_context_get_sink_input_info_list(context_, OnSinkInput, &r), deadline))
        return std::nullopt;
    // With no loopback, the kept level is reported as muted, with `exists` false.
    if (!r.found)
        return StreamLevel{monitor_scalar_, true, false};
    return r.level;
}

// Does not call Connect itself; it relies on SetMonitorMute having connected just before.
bool PulseSide::LoadMonitor(const PulseEndpoint& source, Clock::time_point deadline) {
    const PulseEndpoint* sink = HeadsetSink();
    if (sink == nullptr)
        return false;
    // Found again by its stream's role after the program restarts; it stays where it is.
    const std::string args = "source=" + source.name + " sink=" + sink->name +
                             " source_dont_move=true sink_dont_move=true latency_msec=40"
                             " sink_input_properties=" +
                             kRoleProperty + "=" + kMonitorRole;
    uint32_t module = PA_INVALID_INDEX;
    // OnIndex stores the new module's index; when it stays PA_INVALID_INDEX, the load failed.
    return Wait(pa_context_load_module(context_, "module-loopback", args.c_str(), OnIndex, &module),
                deadline) &&
           module != PA_INVALID_INDEX;
}

bool PulseSide::SetMonitorVolume(const PulseEndpoint& /*source*/, double scalar,
                                 Clock::time_point deadline) {
    if (HeadsetSink() == nullptr || !Connect(deadline))
        return false;
    StreamResult r;
    if (!Wait(pa_context_get_sink_input_info_list(context_, OnSinkInput, &r), deadline))
        return false;
    // With no loopback yet, the level is only kept; the unmute that loads the loopback applies it.
    if (!r.found) {
        monitor_scalar_ = std::clamp(scalar, 0.0, 1.0);
        return true;
    }
    pa_cvolume v;
    pa_cvolume_set(&v, std::max<uint8_t>(r.channels, 1), ToVolume(scalar));
    int ok = 0;
    if (!Wait(pa_context_set_sink_input_volume(context_, r.index, &v, OnSuccess, &ok), deadline) ||
        ok == 0) {
        return false;
    }
    // The kept level changes only after the server accepted the new volume.
    monitor_scalar_ = std::clamp(scalar, 0.0, 1.0);
    return true;
}

bool PulseSide::SetMonitorMute(const PulseEndpoint& source, bool muted,
                               Clock::time_point deadline) {
    if (HeadsetSink() == nullptr || !Connect(deadline))
        return false;
    std::optional<uint32_t> stream = FindMonitorStream(deadline);
    // Muting a monitor that does not exist succeeds without creating it.
    if (!stream && muted)
        return true;  // no loopback: nothing is heard
    if (!stream) {
        if (!LoadMonitor(source, deadline))
            return false;
        stream = FindMonitorStream(deadline);
        if (!stream)
            return false;
        pa_cvolume v;
        // Sets the fresh loopback to the kept level before unmuting, with the channel count cached
        // by FindMonitorStream.
        pa_cvolume_set(&v, monitor_channels_, ToVolume(monitor_scalar_));
        int ok = 0;
        if (!Wait(pa_context_set_sink_input_volume(context_, *stream, &v, OnSuccess, &ok),
                  deadline) ||
            ok == 0) {
            return false;
        }
    }
    int ok = 0;
    // The final mute call applies to an existing stream and to one just loaded alike.
    return Wait(pa_context_set_sink_input_mute(context_, *stream, muted ? 1 : 0, OnSuccess, &ok),
                deadline) &&
           ok != 0;
}

}  // namespace zepho7::osconf
