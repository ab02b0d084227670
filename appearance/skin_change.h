// The main window's background: the change the skin window broadcasts, the process-wide
// notifier that carries it to its receivers, the "main.ini" file that keeps it for the next
// start, and the checks a picture of the user's own must pass.
#pragma once

#include <QString>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace zepho7::appearance {

struct SkinChange {
    bool use_colour = false;
    uint32_t colour = 0;  // ARGB
    QString image;        // skin-relative or absolute
    bool operator==(const SkinChange&) const = default;
};

class SkinReceiver {
  public:
    virtual void ReceiveSkin(const SkinChange& change) = 0;

  protected:
    ~SkinReceiver() = default;
};

// Made on first use; UI thread only.
class SkinNotifier {
  public:
    static SkinNotifier& Instance();
    void Add(SkinReceiver* receiver);
    void Remove(SkinReceiver* receiver);
    void Broadcast(const SkinChange& change) const;
    [[nodiscard]] size_t Receivers() const noexcept { return receivers_.size(); }

  private:
    SkinNotifier() = default;
    std::vector<SkinReceiver*> receivers_;
};

inline constexpr char kSkinFileName[] = "main.ini";
inline constexpr char kDefaultBackground[] = "common/background.png";

// "main.ini" (JSON): {"SKINIMAGE": {"FLAGS": 0|1|2, "IMAGE": "...", "COLOR": "#AARRGGBB"}}.
// FLAGS 0: the default background, 1: a picture (a preset of the skin or the user's own),
// 2: a colour.
enum SkinFlags : int { kSkinDefault = 0, kSkinImage = 1, kSkinColour = 2 };

// Writes the choice atomically, keeping the file's other members. False when not written.
[[nodiscard]] bool WriteSkinChoice(const std::filesystem::path& user_data, const SkinChange& change,
                                   int flags);
// The background to show at start: nullopt without a usable choice (no file, a damaged one,
// which is set aside, or a picture of the user's own that is gone or no longer fit: traced).
// `skin_folder` resolves skin-relative pictures.
[[nodiscard]] std::optional<SkinChange> ReadSkinChoice(const std::filesystem::path& user_data,
                                                       const QString& skin_folder);

// Limits of a background picture of the user's own.
inline constexpr int kMaxBackgroundSide = 8192;
inline constexpr std::uintmax_t kMaxBackgroundBytes = 50u * 1024u * 1024u;
// Empty when the file is a readable picture within the limits; else why not (for the trace).
[[nodiscard]] QString CheckBackgroundImage(const QString& path);

}  // namespace zepho7::appearance
