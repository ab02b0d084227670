/*
 * Drives a libpulse main loop that feeds captured sound and commands into one CaptureSession. Run
 * registers the command descriptor and a repeating tick, then connects. When the context is ready
 * it subscribes to server events and asks for the server info, and OnServerInfo opens a record
 * stream on the default monitor whose reads go into the session. A lost server goes through
 * LoseServer and a growing retry timer; a lost stream retries after one second. The loop ends by
 * Quit on end of input, on a quit command or after a failed write.
 */
#include "audio/pulse_capture.h"

#include <pulse/pulseaudio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "base/trace.h"

namespace zepho7::audio {

namespace {

// LoseServer doubles the wait each time up to the cap: 1000, 2000, 4000, 8000, then 10000 ms.
constexpr int kFirstRetryMs = 1000;
constexpr int kLastRetryMs = 10000;
constexpr int kFragmentMs = 10;
// While nothing is sent (a second of silence and after) the fragments are longer: a fifth of
// the wake-ups, for at most 40 ms more before returning sound is seen.
constexpr int kQuietFragmentMs = 50;
// The check for missing sound; rare, so a running capture wakes mostly for its fragments.
constexpr int kTickMs = 100;
// With no fragment for this long the sound counts as gone and silence is analysed instead.
constexpr int kStarvedMs = 3 * kQuietFragmentMs;

pa_usec_t NowUs() {
    return pa_rtclock_now();
}

class Capture {
  public:
    Capture(CaptureSession& session, int command_fd) : session_(session), command_fd_(command_fd) {}
    // The stream and context are dropped first; the events made from api_ are then freed before
    // the loop that owns them.
    ~Capture() {
        DropServer();
        if (tick_)
            api_->time_free(tick_);
        if (input_)
            api_->io_free(input_);
        if (retry_)
            api_->time_free(retry_);
        pa_mainloop_free(loop_);
    }
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    int Run() {
        if (command_fd_ >= 0)
            input_ = api_->io_new(api_, command_fd_, PA_IO_EVENT_INPUT, &Capture::OnInput, this);
        // The starting point for starvation, so silence is only fed once 150 ms pass with no data.
        last_data_ = NowUs();
        // Created with no time and so unarmed; ArmTime starts it. Timers here fire once and are
        // re-armed by hand.
        tick_ = api_->time_new(api_, nullptr, &Capture::OnTick, this);
        ArmTime(tick_, kTickMs);
        Connect();
        int code = 0;
        pa_mainloop_run(loop_, &code);
        return code;
    }

  private:
    void ArmTime(pa_time_event* e, int ms) {
        timeval tv;
        pa_gettimeofday(&tv);
        pa_timeval_add(&tv, static_cast<pa_usec_t>(ms) * 1000);
        api_->time_restart(e, &tv);
    }

    void Quit(int code) { pa_mainloop_quit(loop_, code); }

    void Connect() {
        if (session_.Released())
            return;
        context_ = pa_context_new(api_, "zepho7-audio");
        pa_context_set_state_callback(context_, &Capture::OnContextState, this);
        pa_context_set_subscribe_callback(context_, &Capture::OnServerEvent, this);
        // With NOAUTOSPAWN no server is started. A connect that cannot even begin goes straight to
        // the retry path.
        if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            LoseServer();
    }

    void DropStream() {
        if (!stream_)
            return;
        // Callbacks are cleared before disconnecting, so the resulting terminated state does not
        // reach OnStreamState and arm a retry.
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_set_read_callback(stream_, nullptr, nullptr);
        pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
        stream_ = nullptr;
    }

    void DropServer() {
        DropStream();
        if (!context_)
            return;
        // Likewise for the context: otherwise its terminated state would call LoseServer from
        // inside DropServer.
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_set_subscribe_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
        context_ = nullptr;
        // An empty name makes the next OnServerInfo open a stream whatever the sink is.
        default_sink_.clear();
    }

    // No server (yet, or any more): try again later, a little later each time.
    void LoseServer() {
        DropServer();
        if (session_.Released())
            return;
        Z7_TRACE("zepho7-audio: no sound server, retry in %d ms", retry_ms_);
        // One retry timer is created and reused for every later attempt.
        if (!retry_)
            retry_ = api_->time_new(api_, nullptr, &Capture::OnRetry, this);
        ArmTime(retry_, retry_ms_);
        // The wait is armed before it doubles, so the first retry comes after 1000 ms.
        retry_ms_ = std::min(retry_ms_ * 2, kLastRetryMs);
    }

    // The fragment length that fits what is being sent: short while the lights follow sound.
    void FitFragment() {
        const int wanted = session_.Quiet() ? kQuietFragmentMs : kFragmentMs;
        // The buffer is only changed on a ready stream and only when the wanted length differs, so
        // most reads return here.
        if (!stream_ || wanted == fragment_ms_ || pa_stream_get_state(stream_) != PA_STREAM_READY)
            return;
        fragment_ms_ = wanted;
        pa_buffer_attr attr;
        std::memset(&attr, 0xff, sizeof attr);
        // For example, 50 ms of mono float32 at 48000 Hz is 2400 samples × 4 bytes = 9600 bytes.
        attr.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(
            static_cast<pa_usec_t>(wanted) * 1000, pa_stream_get_sample_spec(stream_)));
        // There is no completion callback; the change is not waited for.
        pa_operation* op = pa_stream_set_buffer_attr(stream_, &attr, nullptr, nullptr);
        if (op)
            pa_operation_unref(op);
        Z7_TRACE("zepho7-audio: %d ms fragments", wanted);
    }

    void OpenStream() {
        DropStream();
        // A new stream starts with 10 ms fragments, so the record of the current length is reset
        // with it.
        fragment_ms_ = kFragmentMs;
        const pa_sample_spec format{PA_SAMPLE_FLOAT32NE, kCaptureRate, 1};
        stream_ = pa_stream_new(context_, "Music lighting", &format, nullptr);
        if (!stream_) {
            LoseServer();
            return;
        }
        pa_buffer_attr attr;
        std::memset(&attr, 0xff, sizeof attr);  // (uint32_t)-1: the server's choice
        // 10 ms at 48000 Hz mono float32 is 480 × 4 = 1920 bytes.
        attr.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(kFragmentMs * 1000, &format));
        pa_stream_set_read_callback(stream_, &Capture::OnRead, this);
        pa_stream_set_state_callback(stream_, &Capture::OnStreamState, this);
        // With ADJUST_LATENCY the server sizes its own source latency to the asked fragment size,
        // so reads come at about that interval.
        const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY);
        if (pa_stream_connect_record(stream_, "@DEFAULT_MONITOR@", &attr, flags) < 0)
            LoseServer();
    }

    void AskDefaultSink() {
        pa_operation* op = pa_context_get_server_info(context_, &Capture::OnServerInfo, this);
        if (op)
            pa_operation_unref(op);
    }

    static void OnContextState(pa_context* c, void* self_ptr) {
        auto* self = static_cast<Capture*>(self_ptr);
        switch (pa_context_get_state(c)) {
            case PA_CONTEXT_READY: {
                // A successful connection resets the back-off.
                self->retry_ms_ = kFirstRetryMs;
                pa_operation* op =
                    pa_context_subscribe(c, PA_SUBSCRIPTION_MASK_SERVER, nullptr, nullptr);
                if (op)
                    pa_operation_unref(op);
                self->AskDefaultSink();
                break;
            }
            case PA_CONTEXT_FAILED:
            case PA_CONTEXT_TERMINATED:
                self->LoseServer();
                break;
            default:
                break;
        }
    }

    static void OnServerEvent(pa_context*, pa_subscription_event_type_t, uint32_t, void* self_ptr) {
        static_cast<Capture*>(self_ptr)->AskDefaultSink();
    }

    // A new default sink: the monitor name is resolved again by opening a new stream.
    static void OnServerInfo(pa_context*, const pa_server_info* info, void* self_ptr) {
        auto* self = static_cast<Capture*>(self_ptr);
        const std::string sink = info && info->default_sink_name ? info->default_sink_name : "";
        // The same sink with a live stream needs nothing. An empty or missing name still opens a
        // stream when there is none.
        if (self->stream_ && sink == self->default_sink_)
            return;
        Z7_TRACE("zepho7-audio: capturing the monitor of '%s'", sink.c_str());
        self->default_sink_ = sink;
        self->OpenStream();
    }

    static void OnStreamState(pa_stream* s, void* self_ptr) {
        auto* self = static_cast<Capture*>(self_ptr);
        const pa_stream_state_t state = pa_stream_get_state(s);
        if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) {
            // The server is still there (its own state says otherwise): the monitor went away,
            // try the default again shortly.
            self->DropStream();
            self->default_sink_.clear();
            if (!self->retry_)
                self->retry_ = self->api_->time_new(self->api_, nullptr, &Capture::OnRetry, self);
            // This uses a fixed one-second wait, not the back-off. OnRetry then finds a ready
            // context with no stream and asks for the server info again.
            self->ArmTime(self->retry_, kFirstRetryMs);
        }
    }

    static void OnRead(pa_stream* s, size_t, void* self_ptr) {
        auto* self = static_cast<Capture*>(self_ptr);
        const void* data = nullptr;
        size_t bytes = 0;
        while (pa_stream_readable_size(s) > 0) {
            // A peek that fails or returns zero bytes leaves nothing to drop, so the read ends
            // here.
            if (pa_stream_peek(s, &data, &bytes) < 0 || bytes == 0)
                return;
            const size_t count = bytes / sizeof(float);
            if (data) {
                self->session_.Feed({static_cast<const float*>(data), count});
            } else {
                self->session_.FeedSilence(count);  // a hole in the stream
            }
            pa_stream_drop(s);
            // A hole also counts as data, since silence was already fed for it.
            self->last_data_ = NowUs();
        }
        if (self->session_.WriteFailed())
            self->Quit(0);
        // Runs after each batch, so the fragments grow to 50 ms once the session is Quiet and
        // shrink to 10 ms when sound returns.
        self->FitFragment();
    }

    static void OnRetry(pa_mainloop_api*, pa_time_event*, const timeval*, void* self_ptr) {
        auto* self = static_cast<Capture*>(self_ptr);
        // While the context is still connecting, this does nothing and the timer is not re-armed;
        // the context's own state callback carries on from there.
        if (!self->context_)
            self->Connect();
        else if (!self->stream_ && pa_context_get_state(self->context_) == PA_CONTEXT_READY)
            self->AskDefaultSink();
    }

    // While no sound arrives, silence (as much as the time that passed) is analysed so the
    // levels fall and the sending stops as it does for a silent monitor.
    static void OnTick(pa_mainloop_api*, pa_time_event* e, const timeval*, void* self_ptr) {
        auto* self = static_cast<Capture*>(self_ptr);
        const pa_usec_t now = NowUs();
        if (now - self->last_data_ > kStarvedMs * 1000) {
            // Silence starts from the later of the last data and the silence already fed, so no
            // span is fed twice. Each 10 ms counts as one hop of samples. For example, with data
            // last at 0 and now at 205 ms: 20 hops, last_silence_ becomes 200 ms, and the other 5
            // ms is carried to the next tick.
            const pa_usec_t since = std::max(self->last_silence_, self->last_data_);
            const auto hops = static_cast<size_t>((now - since) / (kFragmentMs * 1000));
            self->session_.FeedSilence(hops * static_cast<size_t>(self->session_.HopSize()));
            self->last_silence_ = since + hops * kFragmentMs * 1000;
            if (self->session_.WriteFailed())
                self->Quit(0);
        }
        // Re-armed every time, because the timer fires once.
        self->ArmTime(e, kTickMs);
    }

    static void OnInput(pa_mainloop_api*, pa_io_event*, int fd, pa_io_event_flags_t,
                        void* self_ptr) {
        auto* self = static_cast<Capture*>(self_ptr);
        uint8_t buffer[4096];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // The descriptor is non-blocking, so a wake with nothing to read is not an end.
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            return;
        if (n <= 0) {  // the main program has gone
            self->Quit(0);
            return;
        }
        // Only a change of the released state is acted on; a repeated release or start does
        // nothing here.
        const bool was_released = self->session_.Released();
        if (!self->session_.TakeInput({buffer, static_cast<size_t>(n)})) {
            self->Quit(0);
            return;
        }
        if (!was_released && self->session_.Released()) {
            // DropServer rather than LoseServer, so no retry is armed while released.
            self->DropServer();
        } else if (was_released && !self->session_.Released()) {
            // The back-off starts fresh when a start follows a release.
            self->retry_ms_ = kFirstRetryMs;
            self->Connect();
        }
    }

    CaptureSession& session_;
    int command_fd_;
    // loop_ is declared before api_ and so is built first, which api_'s initialiser needs.
    pa_mainloop* loop_ = pa_mainloop_new();
    pa_mainloop_api* api_ = pa_mainloop_get_api(loop_);
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    pa_io_event* input_ = nullptr;
    pa_time_event* tick_ = nullptr;
    pa_time_event* retry_ = nullptr;
    std::string default_sink_;
    int retry_ms_ = kFirstRetryMs;
    int fragment_ms_ = kFragmentMs;
    pa_usec_t last_data_ = 0;
    pa_usec_t last_silence_ = 0;  // up to where silence was analysed in place of sound
};

}  // namespace

int RunPulseCapture(CaptureSession& session, int command_fd) {
    Capture capture(session, command_fd);
    return capture.Run();
}

}  // namespace zepho7::audio
