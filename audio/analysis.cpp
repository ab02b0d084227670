#include "audio/analysis.h"

#include <kiss_fftr.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace zepho7::audio {

namespace {

constexpr int kSubBandCount = kGroups * kSubBands;
// The beat search looks at the bass groups (40 Hz .. about 270 Hz).
constexpr int kBeatGroups = 8;
constexpr int kBeatMinFrames = 20;  // at most five beats a second
constexpr int32_t kValueCap = 1'000'000;
constexpr float kDigitalSilence = 1e-6f;  // -120 dB
// Sub-bands this far below the frame's loudest one count as nothing: what a sudden loud tone
// leaks across the spectrum (its onset is broadband) stays out of groups far from its own.
constexpr double kRangeDb = 40.0;

double FloorDb(const StyleLevels& s) {
    return -84.0 + 4.0 * s.threshold;
}
double UnitsPerDb(const StyleLevels& s) {
    return 40.0 + 10.0 * s.sensitivity;
}
int32_t ReleasePerFrame(const StyleLevels& s) {
    return 60 * (std::max(s.decay, 1) + 1);
}
int Clamp09(int v) {
    return std::clamp(v, 0, kLevelMax);
}

}  // namespace

struct Analyser::Fft {
    explicit Fft(int n) : cfg(kiss_fftr_alloc(n, 0, nullptr, nullptr)), out(n / 2 + 1) {}
    ~Fft() { kiss_fftr_free(cfg); }
    Fft(const Fft&) = delete;
    Fft& operator=(const Fft&) = delete;
    kiss_fftr_cfg cfg;
    std::vector<kiss_fft_cpx> out;
};

double SubBandEdge(int i) {
    return kLowestHz * std::pow(kHighestHz / kLowestHz, static_cast<double>(i) / kSubBandCount);
}

int GroupOf(double hz) {
    if (!(hz >= kLowestHz) || hz >= kHighestHz)
        return -1;
    const double position = std::log(hz / kLowestHz) / std::log(kHighestHz / kLowestHz);
    return std::clamp(static_cast<int>(position * kGroups), 0, kGroups - 1);
}

Analyser::Analyser(int sample_rate) : rate_(std::clamp(sample_rate, 1000, 768000)) {
    // About 85 ms of sound: at 44.1 and 48 kHz 4096 samples, 11.7 Hz apart, so the 40..100 Hz
    // groups (a few hertz wide) still get a bin of their own.
    size_ = 256;
    while (size_ < rate_ / 12)
        size_ *= 2;
    hop_ = std::max(1, rate_ / 100);
    ring_.assign(static_cast<size_t>(size_), 0.0f);
    window_.resize(static_cast<size_t>(size_));
    for (int i = 0; i < size_; ++i)
        window_[static_cast<size_t>(i)] =
            static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / (size_ - 1)));
    windowed_.resize(static_cast<size_t>(size_));
    power_.resize(static_cast<size_t>(size_ / 2 + 1));
    fft_ = std::make_unique<Fft>(size_);

    // Each bin covers ±half a bin around its frequency; a sub-band takes the share of every bin
    // that overlaps it, so sub-bands narrower than a bin still see the tone inside them.
    const double bin_hz = static_cast<double>(rate_) / size_;
    const int last_bin = size_ / 2;
    // Tones need their main lobe kept whole only where sub-bands are at most a few bins wide
    // (below about 570 Hz at 48 kHz); above, sharing by overlap puts them in the right group,
    // and looking for peaks there was most of the analysis's time.
    peak_bins_ = 0;
    for (int s = 0; s < kSubBandCount && SubBandEdge(s + 1) - SubBandEdge(s) < 3 * bin_hz; ++s)
        peak_bins_ = static_cast<size_t>(std::ceil(SubBandEdge(s + 1) / bin_hz)) + 1;
    shares_.resize(static_cast<size_t>(last_bin + 1));
    sub_power_.resize(kSubBandCount);
    for (int s = 0; s < kSubBandCount; ++s) {
        const double lo = SubBandEdge(s);
        const double hi = std::min(SubBandEdge(s + 1), rate_ / 2.0);
        if (hi <= lo)
            continue;
        const int first = std::max(1, static_cast<int>(std::floor(lo / bin_hz + 0.5)));
        const int last = std::min(last_bin, static_cast<int>(std::floor(hi / bin_hz + 0.5)));
        for (int b = first; b <= last; ++b) {
            const double overlap =
                std::min(hi, (b + 0.5) * bin_hz) - std::max(lo, (b - 0.5) * bin_hz);
            if (overlap > 0)
                shares_[static_cast<size_t>(b)].push_back(
                    {s, static_cast<float>(overlap / bin_hz)});
        }
    }
}

Analyser::~Analyser() = default;

void Analyser::SetStyle(const StyleLevels& style) {
    style_ = {Clamp09(style.sensitivity), Clamp09(style.decay), Clamp09(style.threshold)};
}

void Analyser::Reset() {
    std::fill(ring_.begin(), ring_.end(), 0.0f);
    ring_pos_ = 0;
    quiet_samples_ = 0;
    since_hop_ = 0;
    hop_energy_ = 0;
    last_.fill(0);
    flux_average_ = 0;
    frames_since_beat_ = 1000;
    beats_ = 0;
}

void Analyser::Feed(std::span<const float> samples,
                    const std::function<void(const Frame&)>& on_frame) {
    for (float sample : samples) {
        if (!std::isfinite(sample))
            sample = 0.0f;
        sample = std::clamp(sample, -1.0f, 1.0f);
        ring_[ring_pos_] = sample;
        if (++ring_pos_ == ring_.size())
            ring_pos_ = 0;
        hop_energy_ += static_cast<double>(sample) * sample;
        quiet_samples_ = std::abs(sample) < kDigitalSilence ? quiet_samples_ + 1 : 0;
        if (++since_hop_ < hop_)
            continue;
        Analyse(frame_);
        on_frame(frame_);
        since_hop_ = 0;
        hop_energy_ = 0;
    }
}

// Sub-band power. Bins are wider than the low sub-bands, so a tone's main lobe (its peak bin and
// the two beside it) goes whole to the sub-band of its interpolated frequency; every other bin
// is shared among the sub-bands it overlaps.
void Analyser::SpreadPower() {
    std::fill(sub_power_.begin(), sub_power_.end(), 0.0);
    const double bin_hz = static_cast<double>(rate_) / size_;
    const size_t last = power_.size() - 1;
    std::vector<bool>& taken = taken_;  // kept between frames: no allocation per frame
    taken.assign(power_.size(), false);
    for (size_t b = 2; b + 1 < last && b < peak_bins_; ++b) {
        const float p = power_[b];
        if (p <= 0 || !(p > power_[b - 1] && p >= power_[b + 1]))
            continue;
        // Parabola through the log magnitudes (power: half of the log) of the three bins.
        const double a = std::log(power_[b - 1] + 1e-30);
        const double c = std::log(power_[b + 1] + 1e-30);
        const double m = std::log(static_cast<double>(p));
        const double bend = a - 2 * m + c;
        const double delta = bend < 0 ? std::clamp(0.5 * (a - c) / bend, -0.5, 0.5) : 0.0;
        const int group = GroupOf((static_cast<double>(b) + delta) * bin_hz);
        if (group < 0)
            continue;
        const double hz = (static_cast<double>(b) + delta) * bin_hz;
        int sub = group * kSubBands;
        while (sub + 1 < (group + 1) * kSubBands && hz >= SubBandEdge(sub + 1))
            ++sub;
        sub_power_[static_cast<size_t>(sub)] +=
            (taken[b - 1] ? 0.0 : power_[b - 1]) + p + power_[b + 1];
        taken[b - 1] = taken[b] = taken[b + 1] = true;
        ++b;  // the next bin cannot be a peak
    }
    for (size_t b = 1; b <= last; ++b) {
        if (taken[b])
            continue;
        for (const BinShare& share : shares_[b])
            sub_power_[static_cast<size_t>(share.sub_band)] += power_[b] * share.weight;
    }
}

void Analyser::Analyse(Frame& frame) {
    const size_t n = ring_.size();
    const bool nothing = quiet_samples_ >= n;
    if (nothing) {
        // A window of digital silence (a monitor with nothing playing): no transform needed.
        std::fill(sub_power_.begin(), sub_power_.end(), 0.0);
    } else {
        // Oldest sample first: the ring from its write position to the end, then its start.
        const size_t tail = n - ring_pos_;
        for (size_t i = 0; i < tail; ++i)
            windowed_[i] = ring_[ring_pos_ + i] * window_[i];
        for (size_t i = tail; i < n; ++i)
            windowed_[i] = ring_[i - tail] * window_[i];
        kiss_fftr(fft_->cfg, windowed_.data(), fft_->out.data());
        for (size_t i = 0; i < power_.size(); ++i) {
            const kiss_fft_cpx c = fft_->out[i];
            power_[i] = c.r * c.r + c.i * c.i;
        }
    }

    if (!nothing)
        SpreadPower();

    // A full-scale sine spreads 3N²/32 over its bins under a Hann window: that is 0 dB.
    const double reference = 3.0 * size_ * static_cast<double>(size_) / 32.0;
    const double floor_db = FloorDb(style_);
    const double units = UnitsPerDb(style_);
    const int32_t release = ReleasePerFrame(style_);
    auto to_value = [&](double power, double floor) -> int32_t {
        if (power <= 0)
            return 0;
        const double above = 10.0 * std::log10(power / reference) - floor;
        return above <= 0 ? 0 : static_cast<int32_t>(std::min<double>(above * units, kValueCap));
    };
    const double loudest = *std::max_element(sub_power_.begin(), sub_power_.end());
    const double band_floor =
        loudest > 0 ? std::max(floor_db, 10.0 * std::log10(loudest / reference) - kRangeDb)
                    : floor_db;

    frame.values.fill(0);
    double total = 0;
    int64_t flux = 0;
    int32_t best_rise = 0;
    int best_group = 0;
    for (int g = 0; g < kGroups; ++g) {
        int32_t peak = 0;
        int64_t group_rise = 0;
        for (int j = 0; j < kSubBands; ++j) {
            const double power = sub_power_[static_cast<size_t>(g * kSubBands + j)];
            total += power;
            const size_t index = static_cast<size_t>(g * 5 + j);
            const int32_t fresh = to_value(power, band_floor);
            const int32_t rise = fresh - last_[index];
            if (rise > 0)
                group_rise += rise;
            const int32_t value = std::max(fresh, last_[index] - release);
            frame.values[index] = std::max(value, 0);
            peak = std::max(peak, frame.values[index]);
        }
        frame.values[static_cast<size_t>(g * 5 + 4)] = peak;
        if (g < kBeatGroups)
            flux += group_rise;
        if (group_rise > best_rise) {
            best_rise = static_cast<int32_t>(std::min<int64_t>(group_rise, kValueCap));
            best_group = g;
        }
    }
    frame.values[kOverallValue] = to_value(total, floor_db);
    std::copy(frame.values.begin(), frame.values.end(), last_.begin());

    const double hop_db = hop_energy_ > 0 ? 10.0 * std::log10(2.0 * hop_energy_ / hop_)
                                          : -1000.0;  // re full-scale sine
    frame.silent = hop_db < floor_db;

    // A beat: the bass rises well above its recent average, not too soon after the last one.
    ++frames_since_beat_;
    const double f = static_cast<double>(flux);
    frame.beat = !frame.silent && frames_since_beat_ >= kBeatMinFrames &&
                 f > 2.0 * flux_average_ + 4.0 * units;
    flux_average_ += 0.05 * (f - flux_average_);
    if (frame.beat) {
        frames_since_beat_ = 0;
        frame.beat_info = {static_cast<int32_t>(std::min(1000.0, f / units * 10.0)), best_group,
                           ++beats_};
        frame.values[kBeatValue] = frame.beat_info.strength;
    }
}

}  // namespace zepho7::audio
