// The capture program's sound analysis: a Hann-windowed FFT every 10 ms turned into the 500
// analysis values the main program reads (layout in docs/audio.md), and beats for the peak
// colour record. No sound server here: samples go in, frames come out.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace zepho7::audio {

inline constexpr int kAnalysisValues = 500;
inline constexpr int kGroups = 25;  // group k: values 5k..5k+3 sub-bands, 5k+4 the peak
inline constexpr int kSubBands = 4;
inline constexpr int kOverallValue = 125;  // the whole spectrum's level, same scale
inline constexpr int kBeatValue = 126;     // this frame's beat strength (0 when none)
inline constexpr double kLowestHz = 40.0;
inline constexpr double kHighestHz = 16000.0;
inline constexpr int kLevelMax = 9;

// The three levels (0..9) of the current style.
struct StyleLevels {
    int sensitivity = 5;
    int decay = 5;
    int threshold = 5;
};

// Lower edge of sub-band i (0..99); sub-band i spans [SubBandEdge(i), SubBandEdge(i + 1)).
double SubBandEdge(int i);
// The group (0..24) whose range holds the frequency, or -1 outside 40 Hz..16 kHz.
int GroupOf(double hz);

struct Beat {
    int32_t strength = 0;  // 0..1000
    int32_t group = 0;     // the group that rose most
    int32_t number = 0;    // counts beats since the last reset
};

struct Frame {
    std::array<int32_t, kAnalysisValues> values{};
    bool silent = false;  // the hop held nothing above the noise floor
    bool beat = false;
    Beat beat_info;
};

class Analyser {
  public:
    explicit Analyser(int sample_rate);
    ~Analyser();
    Analyser(const Analyser&) = delete;
    Analyser& operator=(const Analyser&) = delete;

    void SetStyle(const StyleLevels& style);
    [[nodiscard]] const StyleLevels& Style() const { return style_; }
    // Forgets the history (values, beats, the sample window).
    void Reset();

    // Feeds mono samples (full scale ±1); on_frame runs once per finished 10 ms hop.
    void Feed(std::span<const float> samples, const std::function<void(const Frame&)>& on_frame);

    [[nodiscard]] int SampleRate() const { return rate_; }
    [[nodiscard]] int WindowSize() const { return size_; }
    [[nodiscard]] int HopSize() const { return hop_; }

  private:
    struct BinShare {
        int sub_band;
        float weight;
    };
    void SpreadPower();
    void Analyse(Frame& frame);

    int rate_;
    int size_;
    int hop_;
    StyleLevels style_;
    std::vector<float> ring_;  // the last size_ samples, oldest at ring_pos_
    size_t ring_pos_ = 0;
    size_t quiet_samples_ = 0;  // how many of the latest samples were digital silence
    int since_hop_ = 0;
    double hop_energy_ = 0;
    std::vector<float> window_;
    std::vector<float> windowed_;
    std::vector<float> power_;
    std::vector<std::vector<BinShare>> shares_;  // per bin: the sub-bands it overlaps
    std::vector<double> sub_power_;              // per sub-band, this frame
    std::vector<bool> taken_;                    // bins already given to a tone's sub-band
    size_t peak_bins_ = 0;                       // peaks are looked for below this bin
    std::array<int32_t, kAnalysisValues> last_{};
    double flux_average_ = 0;
    int frames_since_beat_ = 1000;
    int32_t beats_ = 0;
    struct Fft;
    std::unique_ptr<Fft> fft_;
    Frame frame_;
};

}  // namespace zepho7::audio
