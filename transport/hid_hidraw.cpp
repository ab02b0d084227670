// hidraw nodes, listed through libudev (or /sys/class/hidraw without it).
#include <dirent.h>
#include <fcntl.h>
#include <libudev.h>
#include <linux/hidraw.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "transport/hid_backend.h"

namespace zepho7::hid::detail {

namespace {

// Longest report descriptor read from sysfs; a longer file is cut to this many bytes rather than
// refused.
constexpr size_t kMaxSysfsDescriptor = 4096;

// Reads up to `limit` bytes, retrying reads cut short by a signal and stopping at end of file or
// at a read error; `out` ends sized to the bytes actually read. Only a failed open returns false,
// so a read error part-way still returns true with what came before it.
bool ReadSmallFile(const std::string& path, std::vector<uint8_t>& out, size_t limit) {
    const UniqueFd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!f.Valid())
        return false;
    out.resize(limit);
    size_t used = 0;
    while (used < limit) {
        const ssize_t n = ::read(f.Get(), out.data() + used, limit - used);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        used += static_cast<size_t>(n);
    }
    out.resize(used);
    return true;
}

// Gives an empty string both when the file cannot be opened and when it is empty; callers treat
// empty as absent.
std::string ReadSmallText(const std::string& path) {
    std::vector<uint8_t> bytes;
    if (!ReadSmallFile(path, bytes, 4096))
        return {};
    return std::string(bytes.begin(), bytes.end());
}

std::string RealPath(const std::string& path) {
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) == nullptr)
        return {};
    return resolved;
}

IoStatus SystemError(int error) {
    return {IoError::kSystem, error};
}

}  // namespace

// Fails only without a HID_ID line in the uevent file. A missing descriptor leaves it empty, and
// the interface number and version are set only when a bInterfaceNumber file is found, so non-USB
// nodes keep interface_number at -1.
bool HidrawIdentityFromSysfs(const std::string& name, NodeIdentity& id) {
    const std::string hid_dir = "/sys/class/hidraw/" + name + "/device";
    const std::string uevent = ReadSmallText(hid_dir + "/uevent");
    // HID_ID=0003:0000320F:0000223C (bus, vendor, product)
    const size_t at = uevent.find("HID_ID=");
    if (at == std::string::npos)
        return false;
    // 7 skips the "HID_ID=" marker; the bus field before the first colon is not used.
    std::string_view rest = std::string_view(uevent).substr(at + 7);
    const size_t c1 = rest.find(':');
    if (c1 == std::string_view::npos)
        return false;
    const size_t c2 = rest.find(':', c1 + 1);
    if (c2 == std::string_view::npos)
        return false;
    // ParseHex stops at the first non-hex character, so the product field ends at the line's
    // newline; the casts keep the low 16 bits.
    id.attributes.vendor_id = static_cast<uint16_t>(ParseHex(rest.substr(c1 + 1, c2 - c1 - 1)));
    id.attributes.product_id = static_cast<uint16_t>(ParseHex(rest.substr(c2 + 1)));
    if (!ReadSmallFile(hid_dir + "/report_descriptor", id.descriptor, kMaxSysfsDescriptor)) {
        id.descriptor.clear();
    }
    // The HID device sits below its USB interface, which sits below the USB device.
    const std::string interface_dir = RealPath(hid_dir + "/..");
    const std::string number = ReadSmallText(interface_dir + "/bInterfaceNumber");
    if (!number.empty()) {
        id.interface_number = static_cast<int>(ParseHex(number));
        // bcdDevice belongs to the USB device, one directory above the interface.
        id.attributes.version_number =
            static_cast<uint16_t>(ParseHex(ReadSmallText(interface_dir + "/../bcdDevice")));
    }
    id.node = "/dev/" + name;
    return true;
}

// Non-blocking, so reads and writes return EAGAIN and HidInterface does the waiting with poll. A
// node that is missing or being removed reports kGone rather than a system error.
IoStatus OpenHidraw(const std::string& node, OpenOptions options, NodeIdentity& id, UniqueFd& fd) {
    const int mode = options.read && options.write ? O_RDWR : (options.write ? O_WRONLY : O_RDONLY);
    fd.Reset(::open(node.c_str(), mode | O_NONBLOCK | O_CLOEXEC));
    if (!fd.Valid())
        return errno == ENOENT || errno == ENODEV || errno == ENXIO
                   ? IoStatus{IoError::kGone, errno}
                   : SystemError(errno);
    hidraw_devinfo info{};
    int size = 0;
    hidraw_report_descriptor raw{};
    if (::ioctl(fd.Get(), HIDIOCGRAWINFO, &info) != 0 ||
        ::ioctl(fd.Get(), HIDIOCGRDESCSIZE, &size) != 0) {
        const int error = errno;
        return error == ENODEV ? IoStatus{IoError::kGone, error} : SystemError(error);
    }
    // A size outside the kernel's descriptor limit is refused before the descriptor ioctl, whose
    // buffer holds at most that many bytes.
    if (size < 0 || size > HID_MAX_DESCRIPTOR_SIZE)
        return SystemError(EPROTO);
    raw.size = static_cast<uint32_t>(size);
    if (::ioctl(fd.Get(), HIDIOCGRDESC, &raw) != 0) {
        const int error = errno;
        return error == ENODEV ? IoStatus{IoError::kGone, error} : SystemError(error);
    }
    id.attributes.vendor_id = static_cast<uint16_t>(info.vendor);
    id.attributes.product_id = static_cast<uint16_t>(info.product);
    id.descriptor.assign(raw.value, raw.value + raw.size);
    // The version comes from sysfs only, since the raw-info ioctl does not give one; if sysfs
    // fails, `id` keeps the version it already had.
    NodeIdentity sysfs;
    if (HidrawIdentityFromSysfs(node.substr(node.rfind('/') + 1), sysfs))
        id.attributes.version_number = sysfs.attributes.version_number;
    return {};
}

// Appends to `names` without clearing them. With a udev context, true only when the hidraw
// subsystem was matched and scanned; without one, sysfs is read directly, and a missing class
// directory counts as an empty list, not a failure.
bool ListHidrawNames(std::vector<std::string>& names) {
    if (udev* u = udev_new()) {
        bool listed = false;
        if (udev_enumerate* e = udev_enumerate_new(u)) {
            if (udev_enumerate_add_match_subsystem(e, "hidraw") == 0 &&
                udev_enumerate_scan_devices(e) == 0) {
                listed = true;
                udev_list_entry* entry = nullptr;
                udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(e)) {
                    const char* syspath = udev_list_entry_get_name(entry);
                    // The node's name is the last component of its sysfs path.
                    if (const char* slash = std::strrchr(syspath, '/'))
                        names.emplace_back(slash + 1);
                }
            }
            udev_enumerate_unref(e);
        }
        udev_unref(u);
        return listed;
    }
    DIR* dir = ::opendir("/sys/class/hidraw");  // no udev: read sysfs directly
    if (dir == nullptr)
        return errno == ENOENT;
    while (const dirent* entry = ::readdir(dir)) {
        // The prefix check also skips "." and "..".
        if (std::strncmp(entry->d_name, "hidraw", 6) == 0)
            names.emplace_back(entry->d_name);
    }
    ::closedir(dir);
    return true;
}

}  // namespace zepho7::hid::detail
