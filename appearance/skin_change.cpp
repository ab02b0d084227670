/*
 * Keeps the main window's background choice and passes it around. The notifier holds a list of
 * receivers and tells each one about a change. WriteSkinChoice and ReadSkinChoice store the choice
 * in "main.ini" and read it back at start. A picture of the user's own must pass
 * CheckBackgroundImage both when it is chosen and when it is read back, so a file that has since
 * changed falls back to the default.
 */
#include "appearance/skin_change.h"

#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <algorithm>

#include "base/trace.h"
#include "storage/folders.h"
#include "storage/json_file.h"
#include "ui/skin.h"

namespace zepho7::appearance {

SkinNotifier& SkinNotifier::Instance() {
    static SkinNotifier notifier;
    return notifier;
}

void SkinNotifier::Add(SkinReceiver* receiver) {
    // A null receiver is ignored, and adding one that is already listed does nothing, so it is
    // never told twice.
    if (receiver != nullptr &&
        std::find(receivers_.begin(), receivers_.end(), receiver) == receivers_.end())
        receivers_.push_back(receiver);
}

void SkinNotifier::Remove(SkinReceiver* receiver) {
    // Removes every copy of the pointer; removing one that is not listed does nothing.
    std::erase(receivers_, receiver);
}

void SkinNotifier::Broadcast(const SkinChange& change) const {
    // A receiver may remove itself while told.
    const std::vector<SkinReceiver*> receivers = receivers_;
    for (SkinReceiver* receiver : receivers)
        receiver->ReceiveSkin(change);
}

bool WriteSkinChoice(const std::filesystem::path& user_data, const SkinChange& change, int flags) {
    const std::filesystem::path path = user_data / kSkinFileName;
    Json::Value document;
    if (!storage::EnsureFolder(user_data) || !storage::ReadDocumentForUpdate(path, document))
        return false;
    Json::Value& section = document["SKINIMAGE"];
    // The whole section is replaced, so a COLOR left from an earlier choice does not survive a
    // switch to a picture, and an IMAGE does not survive a switch to a colour.
    section = Json::Value(Json::objectValue);
    section["FLAGS"] = flags;
    if (flags == kSkinColour) {
        // Eight upper-case hex digits, alpha first: 0xFF336699 becomes "#FF336699".
        section["COLOR"] = QStringLiteral("#%1")
                               .arg(change.colour, 8, 16, QLatin1Char('0'))
                               .toUpper()
                               .toStdString();
    } else {
        // Flags 0 and 1 both store the image text; a reset stores the default picture's path here.
        section["IMAGE"] = change.image.toStdString();
    }
    if (!storage::WriteJsonFile(document, path)) {
        Z7_TRACE("skin: %s", storage::DescribeLastFileError().c_str());
        return false;
    }
    return true;
}

std::optional<SkinChange> ReadSkinChoice(const std::filesystem::path& user_data,
                                         const QString& skin_folder) {
    const std::filesystem::path path = user_data / kSkinFileName;
    const storage::ReadResult read = storage::ReadJsonFileStatus(path);
    // A file that does not exist is a first start, not damage, so it is not set aside.
    if (read.status == storage::ReadStatus::kMissing)
        return std::nullopt;
    const Json::Value& section = read.status == storage::ReadStatus::kOk
                                     ? storage::Member(read.value, "SKINIMAGE")
                                     : Json::Value::nullSingleton();
    // A read that fails, or a document without an object SKINIMAGE, is moved aside with the
    // reader's reason, or "no SKINIMAGE section" when the read itself succeeded.
    if (!section.isObject()) {
        static_cast<void>(storage::SetAsideBrokenFile(
            path, read.reason.empty() ? "no SKINIMAGE section" : read.reason));
        return std::nullopt;
    }
    const int flags = static_cast<int>(storage::IntMember(section, "FLAGS"));
    SkinChange change;
    if (flags == kSkinColour) {
        const QColor colour = ui::ParseColor(
            QString::fromStdString(storage::ToString(storage::Member(section, "COLOR"))));
        if (!colour.isValid()) {
            Z7_TRACE("skin: main.ini: colour unreadable; the default background");
            return std::nullopt;
        }
        change.use_colour = true;
        change.colour = colour.rgba();
        return change;
    }
    change.image = QString::fromStdString(storage::ToString(storage::Member(section, "IMAGE")));
    // Flag 0 and any flag that is not known both give the default.
    if (flags != kSkinImage || change.image.isEmpty())
        return std::nullopt;  // the default background
    QString file = change.image;
    // Backslash separators are turned into slashes, and a relative name is joined to the skin
    // folder. Only the resolved path is checked; the returned image keeps the stored text.
    file.replace(u'\\', u'/');
    if (!QFileInfo(file).isAbsolute())
        file = skin_folder + u'/' + file;
    if (const QString why = CheckBackgroundImage(file); !why.isEmpty()) {
        Z7_TRACE("skin: background %s: %s; the default background", qPrintable(change.image),
                 qPrintable(why));
        return std::nullopt;
    }
    return change;
}

QString CheckBackgroundImage(const QString& path) {
    const QFileInfo info(path);
    if (!info.exists() || !info.isFile())
        return QStringLiteral("no such file");
    if (static_cast<std::uintmax_t>(info.size()) > kMaxBackgroundBytes)
        return QStringLiteral("larger than 50 MB");
    // The largest picture allowed, decoded as 32-bit pixels, fits under the limit.
    if (QImageReader::allocationLimit() < 300)
        QImageReader::setAllocationLimit(300);
    QImageReader reader(path);
    // The size comes from the header: a picture too large is refused before it is decoded.
    const QSize size = reader.size();
    if (!reader.canRead() || !size.isValid())
        return QStringLiteral("not a picture");
    if (size.width() > kMaxBackgroundSide || size.height() > kMaxBackgroundSide)
        return QStringLiteral("larger than 8192 x 8192");
    QImage image;
    if (!reader.read(&image) || image.isNull())
        return QStringLiteral("damaged picture: ") + reader.errorString();
    return {};
}

}  // namespace zepho7::appearance
