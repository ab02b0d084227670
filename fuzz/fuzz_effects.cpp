// The lighting effects fed with whatever a profile, a custom light file or the audio capture
// program may hold: any light settings, per-LED records, sequence steps and band values, for the
// mouse's effects and the keyboard's animation (spectrum, external colour, key events). Every
// table index must stay in range and every value defined.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "devices/keyboard_animation.h"
#include "devices/led_effects.h"
#include "devices/light_engine.h"
#include "devices/light_frame.h"
#include "devices/mouse_lighting.h"

using namespace zepho7;
using namespace zepho7::devices;

namespace {

// Hands out the input front to back and yields zeros once it runs out, so a short input still
// gives every value the harness reads.
class Reader {
  public:
    Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
    // Takes four bytes, most significant first: 01 02 03 04 gives 0x01020304. A lone trailing AB
    // gives 0xAB000000, which is negative as int32_t.
    int32_t Int() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v = v << 8 | Byte();
        return static_cast<int32_t>(v);
    }
    bool More() const { return at_ < size_; }

  private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader in(data, size);
    LightEngine engine;
    // The conditional reads its second byte only for an odd first byte. For example, 03 10 sets 16
    // LEDs, while an even first byte keeps the mouse count and uses one byte.
    engine.SetLedCount(in.Byte() % 2 == 0 ? kMouseLeds : in.Byte());
    MouseLighting mouse(engine, static_cast<uint32_t>(in.Int()));
    // A braced list is evaluated left to right, so the input bytes fill the fields in their
    // declared order.
    EffectSettings s{in.Byte(), in.Byte(), in.Byte(), in.Byte(),
                     in.Byte(), in.Byte(), in.Byte(), in.Byte()};
    engine.SetSettings(s);
    mouse.SetAudioLight({in.Byte(), in.Byte(), in.Byte(), in.Byte(), in.Byte(), in.Byte(),
                         in.Byte(), in.Byte(), in.Byte()});
    // Zero to four steps.
    std::vector<storage::LightStep> steps(in.Byte() % 5);
    for (storage::LightStep& st : steps) {
        st.mode = in.Byte();
        st.brightness = in.Byte();
        st.speed = in.Byte();
        st.direction = in.Byte();
        st.multi_color = in.Byte();
        st.time = in.Int();
    }
    // Zero to 255 entries, all read before any operation.
    std::vector<storage::LedEffect> entries(in.Byte());
    for (storage::LedEffect& e : entries) {
        e.mode = in.Byte();
        e.brightness = in.Byte();
        e.speed = in.Byte();
        e.multi_color = in.Byte();
        e.present = in.Byte();
    }
    KeyboardAnimation keyboard(engine, static_cast<uint32_t>(in.Int()));
    // The record holds a copy of s, so case 4's changes to s reach the engine but not the keyboard
    // record.
    AnimationRecord record{s, in.Byte()};
    keyboard.SetRecord(record);
    keyboard.SetAudioLight({in.Byte(), in.Byte(), in.Byte(), in.Byte(), in.Byte(), in.Byte(),
                            in.Byte(), in.Byte(), in.Byte()});
    LedEffectPasses passes;
    LightFrame frame{};
    uint32_t now = static_cast<uint32_t>(in.Int());
    // True only for the first RunAll, which is told to start its passes afresh.
    bool reset = true;
    // Each operation consumes at least its opcode byte, so the loop always ends.
    while (in.More()) {
        const uint8_t op = in.Byte();
        // The clock moves forward 0 to 255 per operation; unsigned wrap-around is defined. For
        // example, opcode 23 adds 23 and, since 23 % 12 is 11, runs mouse.Turn.
        now += op;
        switch (op % 12) {
            case 0: {
                int32_t bands[9];
                for (int32_t& b : bands)
                    b = in.Int();
                mouse.OnAudioLevels(bands, in.Int());
                break;
            }
            case 1:
                mouse.TriggerReactive();
                break;
            case 2:
                // The first argument ranges from -40 to 215, so values below and above the byte
                // range both reach the engine.
                engine.StepLevel(in.Byte() - 40, in.Byte());
                break;
            case 3:
                engine.RotateRipple(in.Byte() & 1);
                engine.TriggerRipple();
                break;
            case 4:
                s.mode = in.Byte();
                s.speed = in.Byte();
                engine.SetSettings(s);
                break;
            case 5:
                passes.RunAll(entries, engine, now, reset);
                reset = false;
                break;
            case 6: {
                // Zero to 29 band levels.
                std::vector<int32_t> levels(in.Byte() % 30);
                for (int32_t& l : levels)
                    l = in.Int();
                keyboard.OnAudioLevels(levels);
                break;
            }
            case 7: {
                const int32_t peak[6] = {in.Int(), in.Int(), in.Int(),
                                         in.Int(), in.Int(), in.Int()};
                keyboard.OnAudioPeak(peak);
                break;
            }
            case 8:
                // The second value is kept to 0 through 3.
                keyboard.OnKeyEvent(in.Byte(), in.Byte() % 4);
                break;
            case 9:
                record.effect.mode = in.Byte();
                record.effect.speed = in.Byte();
                record.zzcc_led_mode = in.Byte();
                keyboard.SetRecord(record);
                // The changed record is applied first, then its effect is set up from the new
                // mode.
                keyboard.SetUpEffect(record.effect.mode);
                break;
            case 10:
                static_cast<void>(keyboard.Turn(now, steps, entries));
                break;
            default:
                mouse.Turn(now, steps);
                break;
        }
        // A frame is built after every operation, so each intermediate state is rendered and its
        // tables indexed.
        static_cast<void>(BuildLightFrame(engine, frame));
    }
    return 0;
}
