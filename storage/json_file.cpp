/*
 * Reads and writes the program's JSON files. Reads report a status and a reason. Writes go to a
 * temporary file that is renamed over the target. A damaged file is renamed aside, and lenient
 * accessors read and write Json::Value. Each failure goes into a per-thread last error (path and
 * reason), so a caller reads LastFileError or DescribeLastFileError on the same thread, right
 * after the failing call. ReadDocumentForUpdate and WriteJsonFile make up a read-modify-write.
 * Temporary files left by an interrupted write are removed by RemoveStaleTemporaryFiles once they
 * are old and no writer holds them. Timestamp identifiers, a decimal parser and UTF-8/UTF-16
 * conversion are included as well.
 */
#include "storage/json_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <json/reader.h>
#include <json/writer.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>

#include "base/trace.h"
#include "storage/notices.h"

namespace zepho7::storage {

namespace fs = std::filesystem;

namespace {

// Absent members and elements are returned as a reference to this one static value, so no
// reference to a temporary is handed out.
const Json::Value& NullValue() {
    static const Json::Value null;
    return null;
}

std::unique_ptr<Json::CharReader> MakeReader() {
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    // Comments in a file are accepted and then dropped.
    builder["allowComments"] = true;
    // Deep nesting is never legitimate here; the limit keeps the parser's recursion bounded.
    builder["stackLimit"] = 256;
    return std::unique_ptr<Json::CharReader>(builder.newCharReader());
}

std::tm LocalTime(std::time_t t) {
    std::tm tm{};
    // localtime_r fills the caller's struct instead of a shared one, so threads do not overwrite
    // each other's results.
    localtime_r(&t, &tm);
    return tm;
}

// Closes a descriptor and removes a temporary file unless released.
class TempFile {
  public:
    // A non-empty path_ means the file is still to be removed when this object is destroyed.
    TempFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    ~TempFile() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        if (!path_.empty()) {
            ::unlink(path_.c_str());
        }
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    int fd() const { return fd_; }
    const std::string& path() const { return path_; }
    // fd_ is cleared before closing, so the destructor never closes the descriptor a second time,
    // even when close fails.
    bool Close() {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }
    // Called after a successful rename, so the destructor does not unlink the file now in the
    // target's place.
    void Release() { path_.clear(); }

  private:
    int fd_;
    std::string path_;
};

}  // namespace

Json::Value ParseJson(std::string_view text, bool* ok) {
    // Making a reader costs more than parsing a small file: each thread keeps one.
    thread_local const std::unique_ptr<Json::CharReader> reader = MakeReader();
    Json::Value value;
    std::string errors;
    bool parsed = false;
    try {
        // Parses exactly the view's bytes, so the text does not need a terminating NUL.
        parsed = reader->parse(text.data(), text.data() + text.size(), &value, &errors);
    } catch (const Json::Exception&) {
        // The parser reports nesting beyond its stack limit by throwing.
        parsed = false;
    }
    if (ok != nullptr) {
        *ok = parsed;
    }
    // On failure, null is returned rather than a partly filled value.
    return parsed ? value : Json::Value();
}

namespace {
// One per thread, so an error on one thread never replaces the one another thread is about to
// read.
thread_local FileError t_last_error;

// Closes a descriptor at the end of its scope.
struct OpenFile {
    explicit OpenFile(int descriptor) : fd(descriptor) {}
    ~OpenFile() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    const int fd;
};

// Records the error for LastFileError and returns a null value with the status and reason.
ReadResult Failed(const fs::path& path, ReadStatus status, std::string reason) {
    SetLastFileError(path, reason);
    return {{}, status, std::move(reason)};
}
}  // namespace

const FileError& LastFileError() {
    return t_last_error;
}

void SetLastFileError(const fs::path& path, std::string reason) {
    t_last_error.path = path;
    t_last_error.reason = std::move(reason);
}

void SetLastFileErrno(const fs::path& path, int error) {
    SetLastFileError(path, std::strerror(error));
}

std::string DescribeLastFileError(const std::string& fallback) {
    const FileError& e = LastFileError();
    if (e.reason.empty()) {
        return fallback;
    }
    // For example "<path>: not valid JSON"; without a path only the reason is shown, and without a
    // reason the fallback.
    return e.path.empty() ? e.reason : e.path.string() + ": " + e.reason;
}

ReadResult ReadJsonFileStatus(const fs::path& path) {
    // Opened before it is examined, so what is examined is what is read; O_NONBLOCK keeps a
    // FIFO put in the file's place from stalling the reader.
    const OpenFile file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    const int fd = file.fd;
    if (fd < 0) {
        const int error = errno;
        // A missing folder on the way (ENOTDIR) also counts as missing, which callers treat as a
        // file not yet created.
        if (error == ENOENT || error == ENOTDIR) {
            return Failed(path, ReadStatus::kMissing, std::strerror(error));
        }
        Z7_TRACE("storage: cannot open %s: %s", path.c_str(), std::strerror(error));
        return Failed(path, ReadStatus::kUnreadable, std::strerror(error));
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        return Failed(path, ReadStatus::kUnreadable, std::strerror(errno));
    }
    // Directories, FIFOs and devices count as unreadable.
    if (!S_ISREG(st.st_mode)) {
        return Failed(path, ReadStatus::kUnreadable, "not a regular file");
    }
    const auto size = static_cast<std::uintmax_t>(st.st_size);
    // Checked before any memory is allocated. A 30 MB file against a 16 MB limit would read "30
    // MB, larger than 16 MB" (whole megabytes, rounded down).
    if (size > kMaxJsonFileSize) {
        Z7_TRACE("storage: %s is %ju bytes, too large to read", path.c_str(), size);
        return Failed(path, ReadStatus::kTooLarge,
                      std::to_string(size / (1024 * 1024)) + " MB, larger than " +
                          std::to_string(kMaxJsonFileSize / (1024 * 1024)) + " MB");
    }
    // The buffer is sized from fstat; if the file grows meanwhile, reading stops at that size.
    std::string text(static_cast<size_t>(size), '\0');
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::read(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            const int error = errno;
            Z7_TRACE("storage: cannot read %s: %s", path.c_str(), std::strerror(error));
            return Failed(path, ReadStatus::kUnreadable, std::strerror(error));
        }
        if (n == 0) {
            break;  // shorter than it was a moment ago
        }
        done += static_cast<size_t>(n);
    }
    // Trims the buffer when the file shrank while being read.
    text.resize(done);
    // A zero-byte file reports kEmpty, not kBroken, so callers do not set it aside.
    if (text.empty()) {
        Z7_TRACE("storage: %s is empty", path.c_str());
        return Failed(path, ReadStatus::kEmpty, "the file is empty");
    }
    bool ok = false;
    Json::Value value = ParseJson(text, &ok);
    if (!ok) {
        Z7_TRACE("storage: %s does not parse", path.c_str());
        return Failed(path, ReadStatus::kBroken, "not valid JSON");
    }
    return {std::move(value), ReadStatus::kOk, {}};
}

Json::Value ReadJsonFile(const fs::path& path) {
    return ReadJsonFileStatus(path).value;
}

bool ReadDocumentForUpdate(const fs::path& path, Json::Value& document) {
    ReadResult read = ReadJsonFileStatus(path);
    // Only a JSON object is accepted; a valid array or number is handled as damaged.
    if (read.status == ReadStatus::kOk && read.value.isObject()) {
        document = std::move(read.value);
        return true;
    }
    document = Json::Value(Json::objectValue);
    // A missing file gives an empty object and true, so the caller's write creates it.
    if (read.status == ReadStatus::kMissing) {
        return true;
    }
    const std::string reason = read.status == ReadStatus::kOk ? "not a JSON object" : read.reason;
    // If the damaged file cannot be moved aside, the document becomes null and the result false,
    // with the reason set by SetAsideBrokenFile. Otherwise the caller writes a new file where the
    // damaged one was.
    if (SetAsideBrokenFile(path, reason).empty()) {
        document = Json::Value();
        return false;
    }
    return true;
}

fs::path SetAsideBrokenFile(const fs::path& path, const std::string& reason, bool tell_user) {
    const std::tm tm = LocalTime(std::time(nullptr));
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
    // The name is "<path>.broken-YYYYmmdd-HHMMSS" in local time, in the same folder as the file.
    const std::string base = path.string() + ".broken-" + stamp;
    fs::path target = base;
    std::error_code ec;
    // Files set aside within the same second get "-2", "-3", and so on, trying up to "-999".
    for (int n = 2; fs::exists(target, ec) && n < 1000; ++n) {
        target = base + "-" + std::to_string(n);
    }
    fs::rename(path, target, ec);
    if (ec) {
        Z7_TRACE("storage: cannot set aside broken file %s: %s", path.c_str(),
                 ec.message().c_str());
        SetLastFileError(path, "damaged (" + reason + ") and cannot be set aside: " + ec.message());
        return {};
    }
    Z7_TRACE("storage: broken file %s set aside as %s", path.c_str(), target.c_str());
    if (tell_user) {
        PostDataNotice({DataNotice::Kind::kFileSetAside, path, target, reason, 0});
    }
    return target;
}

namespace {

void AppendIndent(std::string& out, int depth) {
    // Three spaces per nesting level.
    out.append(static_cast<size_t>(depth) * 3, ' ');
}

void AppendString(std::string& out, const char* begin, const char* end) {
    out += '"';
    for (const char* p = begin; p != end; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            default:
                if (c < 0x20) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                    out += escaped;
                } else {
                    // Bytes from 0x80 up are copied without any check.
                    out += static_cast<char>(c);  // UTF-8 is written as it is
                }
        }
    }
    out += '"';
}

template <typename Number>
void AppendNumber(std::string& out, Number n) {
    char text[32];
    // to_chars writes the shortest text that reads back to the same number; 32 characters hold any
    // int64, uint64 or double.
    const auto result = std::to_chars(text, text + sizeof text, n);
    out.append(text, result.ptr);
}

// The same indented layout the files have always had, written without jsoncpp's writer, which
// allocates per value and made saving a large profile several times slower than reading it.
void AppendValue(std::string& out, const Json::Value& v, int depth) {
    switch (v.type()) {
        case Json::nullValue:
            out += "null";
            break;
        case Json::intValue:
            AppendNumber(out, v.asLargestInt());
            break;
        case Json::uintValue:
            AppendNumber(out, v.asLargestUInt());
            break;
        case Json::realValue: {
            const double d = v.asDouble();
            if (!std::isfinite(d)) {
                // NaN and infinities have no JSON spelling, so they are written as null.
                out += "null";
            } else {
                const size_t at = out.size();
                AppendNumber(out, d);
                // A whole double such as 3.0 is written "3" by to_chars, so ".0" is appended to
                // keep it a real when read back; "1e+20" already has an 'e'.
                if (out.find_first_of(".e", at) == std::string::npos)
                    out += ".0";
            }
            break;
        }
        case Json::stringValue: {
            const char* begin = nullptr;
            const char* end = nullptr;
            v.getString(&begin, &end);
            AppendString(out, begin, end);
            break;
        }
        case Json::booleanValue:
            out += v.asBool() ? "true" : "false";
            break;
        case Json::arrayValue: {
            if (v.empty()) {
                out += "[]";
                break;
            }
            out += "[\n";
            const Json::ArrayIndex n = v.size();
            for (Json::ArrayIndex i = 0; i < n; ++i) {
                AppendIndent(out, depth + 1);
                AppendValue(out, v[i], depth + 1);
                // Every element but the last is followed by a comma.
                out += i + 1 < n ? ",\n" : "\n";
            }
            AppendIndent(out, depth);
            out += ']';
            break;
        }
        case Json::objectValue: {
            if (v.empty()) {
                out += "{}";
                break;
            }
            out += "{\n";
            const auto last = v.end();
            for (auto it = v.begin(); it != last;) {
                AppendIndent(out, depth + 1);
                const char* name_end = nullptr;
                const char* name = it.memberName(&name_end);
                AppendString(out, name, name_end);
                out += " : ";
                AppendValue(out, *it, depth + 1);
                // The iterator advances inside the test, so the comma depends on whether another
                // member follows.
                out += ++it != last ? ",\n" : "\n";
            }
            AppendIndent(out, depth);
            out += '}';
            break;
        }
    }
}

}  // namespace

std::string ToStyledText(const Json::Value& value) {
    std::string text;
    text.reserve(4096);
    AppendValue(text, value, 0);
    text += '\n';
    return text;
}

namespace {

// Device, inode, size and modification time in nanoseconds (seconds × 1,000,000,000 plus the
// nanosecond part); together they tell one version of a file from another.
FileStamp StampOf(const struct stat& st) {
    return FileStamp{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                     static_cast<int64_t>(st.st_size),
                     static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

}  // namespace

bool StampOfFile(const fs::path& path, FileStamp& stamp) {
    struct stat st {};
    // stat follows symbolic links, so the stamp is the target's.
    if (::stat(path.c_str(), &st) != 0) {
        return false;
    }
    stamp = StampOf(st);
    return true;
}

bool WriteFileAtomic(const fs::path& path, std::string_view bytes, FileStamp* written) {
    std::string pattern = path.string() + ".tmp-XXXXXX";
    // mkostemp replaces the six X's in pattern with random characters. The file is made beside the
    // target, so the rename stays within one file system.
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        Z7_TRACE("storage: cannot create a temporary file for %s: %s", path.c_str(),
                 std::strerror(error));
        SetLastFileErrno(path, error);
        return false;
    }
    TempFile temp(fd, pattern);
    // Marks the file as a live writer's until it is renamed or this process dies.
    (void)::flock(fd, LOCK_EX | LOCK_NB);
    // Keep the mode of the file being replaced; new files get the usual 0644.
    struct stat st {};
    // The permission bits of the file being replaced are kept (mask 07777).
    const mode_t mode = ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
    (void)::fchmod(fd, mode);
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            // A write that returns 0 is reported as ENOSPC.
            const int error = n < 0 ? errno : ENOSPC;
            Z7_TRACE("storage: writing %s failed after %zu of %zu bytes: %s", path.c_str(), done,
                     bytes.size(), std::strerror(error));
            SetLastFileErrno(path, error);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    // Stamped before the rename: whatever replaces the file after it cannot share the stamp.
    struct stat after {};
    // The stamp is taken from the temporary file; the rename keeps its inode, so the stamp matches
    // the file at path afterwards.
    if (written != nullptr && ::fstat(fd, &after) == 0) {
        *written = StampOf(after);
    }
    // The data reaches the disk before the rename, so a crash cannot leave a renamed but empty
    // file.
    if (::fdatasync(fd) != 0 || !temp.Close()) {
        const int error = errno;
        Z7_TRACE("storage: flushing %s failed: %s", path.c_str(), std::strerror(error));
        SetLastFileErrno(path, error);
        return false;
    }
    // rename replaces the target in one step, so readers see either the whole old file or the
    // whole new one.
    if (::rename(temp.path().c_str(), path.c_str()) != 0) {
        const int error = errno;
        Z7_TRACE("storage: replacing %s failed: %s", path.c_str(), std::strerror(error));
        SetLastFileErrno(path, error);
        return false;
    }
    temp.Release();
    return true;
}

bool WriteJsonFile(const Json::Value& value, const fs::path& path, FileStamp* written) {
    // Reused: a large profile's text would otherwise be mapped and unmapped on every save.
    thread_local std::string text;
    text.clear();
    AppendValue(text, value, 0);
    text += '\n';
    const bool ok = WriteFileAtomic(path, text, written);
    // 1 << 22 is 4,194,304 bytes; a larger buffer is freed instead of kept for the next save.
    if (text.capacity() > (size_t{1} << 22)) {
        std::string().swap(text);  // do not hold on to the memory of an unusually large file
    }
    return ok;
}

bool IsTemporaryFileName(std::string_view name) {
    // "<file>.tmp-" and the six characters mkstemp chose.
    constexpr std::string_view kMark = ".tmp-";
    constexpr size_t kRandom = 6;
    // At least one character must come before ".tmp-": "a.json.tmp-Ab12Cd" passes, while
    // ".tmp-Ab12Cd" (11 characters) does not.
    if (name.size() <= kMark.size() + kRandom ||
        name.substr(name.size() - kRandom - kMark.size(), kMark.size()) != kMark) {
        return false;
    }
    for (const char c : name.substr(name.size() - kRandom)) {
        const bool alnum =
            (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!alnum) {
            return false;
        }
    }
    return true;
}

int RemoveStaleTemporaryFiles(const fs::path& folder, std::chrono::system_clock::time_point now,
                              std::chrono::seconds min_age) {
    // A folder that cannot be opened counts as holding none.
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir) {
        return 0;
    }
    const auto now_ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch());
    // Files modified before now minus min_age are old enough to remove.
    const int64_t oldest_ns =
        now_ns.count() - std::chrono::duration_cast<std::chrono::nanoseconds>(min_age).count();
    int removed = 0;
    while (const dirent* entry = ::readdir(dir.get())) {
        if (!IsTemporaryFileName(entry->d_name)) {
            continue;
        }
        const fs::path path = folder / entry->d_name;
        // O_NONBLOCK: a FIFO of that name must not stall the clean-up.
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        // O_NOFOLLOW makes symbolic links fail to open, so they are skipped.
        if (fd < 0) {
            continue;
        }
        struct stat st {};
        // The lock succeeds only when no writer still holds the flock that WriteFileAtomic takes
        // on its temporary file; closing the descriptor releases it.
        const bool stale = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                           StampOf(st).modified_ns < oldest_ns &&
                           ::flock(fd, LOCK_EX | LOCK_NB) == 0;  // no live writer holds it
        if (stale && ::unlink(path.c_str()) == 0) {
            Z7_TRACE("storage: removed %s, left by an interrupted write", path.c_str());
            ++removed;
        }
        ::close(fd);
    }
    return removed;
}

bool CopyFileAtomic(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    // The same size limit as for reads, checked before the file is loaded.
    const auto size = fs::file_size(from, ec);
    if (ec) {
        SetLastFileError(from, ec.message());
        return false;
    }
    if (size > kMaxJsonFileSize) {
        SetLastFileError(from,
                         "larger than " + std::to_string(kMaxJsonFileSize / (1024 * 1024)) + " MB");
        return false;
    }
    std::ifstream in(from, std::ios::binary);
    if (!in) {
        SetLastFileErrno(from, errno);
        return false;
    }
    std::ostringstream bytes;
    bytes << in.rdbuf();
    // Written atomically; an existing destination keeps its mode.
    return WriteFileAtomic(to, bytes.str());
}

std::string MakeTimestampId(std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    const auto ms = duration_cast<milliseconds>(when.time_since_epoch()).count();
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    const int millis = static_cast<int>(ms % 1000);
    const std::tm tm = LocalTime(seconds);
    char text[64];
    // Gives "year_month_day_hour_minute_second_millisecond" in local time, padded to fixed widths.
    std::snprintf(text, sizeof text, "%d_%02d_%02d_%02d_%02d_%02d_%03d", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, millis);
    return text;
}

std::string MakeTimestampId() {
    return MakeTimestampId(std::chrono::system_clock::now());
}

std::string MakeUniqueTimestampId(const std::function<bool(const std::string&)>& taken) {
    auto when = std::chrono::system_clock::now();
    std::string id = MakeTimestampId(when);
    // Moves forward 1 ms per try, for up to 100,000 tries; the last id is returned even if it is
    // still taken.
    for (int i = 0; i < 100000 && taken(id); ++i) {
        when += std::chrono::milliseconds(1);
        id = MakeTimestampId(when);
    }
    return id;
}

bool IsPlainFileName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of("/\\") == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

const Json::Value& Member(const Json::Value& object, const char* key) {
    if (!object.isObject()) {
        return NullValue();
    }
    const Json::Value* found = object.find(key, key + std::strlen(key));
    return found != nullptr ? *found : NullValue();
}

const Json::Value& Element(const Json::Value& array, Json::ArrayIndex index) {
    // An index past the end reads null and does not grow the array.
    if (!array.isArray() || index >= array.size()) {
        return NullValue();
    }
    return array[index];
}

Json::ArrayIndex ArraySize(const Json::Value& array) {
    return array.isArray() ? array.size() : 0;
}

int64_t ToInt(const Json::Value& value) {
    if (value.isInt64()) {
        return value.asInt64();
    }
    if (value.isUInt64()) {
        // A value above the int64 range saturates to the int64 maximum.
        return std::numeric_limits<int64_t>::max();
    }
    if (value.isDouble()) {
        const double d = value.asDouble();
        if (!std::isfinite(d)) {
            return 0;
        }
        // The limits sit just below 2^63 (about 9.22e18), so the cast never overflows: 1e19 gives
        // the maximum, and 2.9 gives 2 (truncated toward zero).
        if (d >= 9.2e18) {
            return std::numeric_limits<int64_t>::max();
        }
        if (d <= -9.2e18) {
            return std::numeric_limits<int64_t>::min();
        }
        return static_cast<int64_t>(d);
    }
    if (value.isBool()) {
        return value.asBool() ? 1 : 0;
    }
    // Strings, null, arrays and objects read as 0.
    return 0;
}

bool ToBool(const Json::Value& value) {
    return ToInt(value) != 0;
}

// Numbers are not converted; any non-string reads as empty.
std::string ToString(const Json::Value& value) {
    return value.isString() ? value.asString() : std::string();
}

Json::Value& ObjectMember(Json::Value& object, const char* key) {
    if (!object.isObject()) {
        // A non-object value is replaced by an empty object, and its old content is lost.
        object = Json::Value(Json::objectValue);
    }
    return object[key];
}

Json::Value* ArrayElement(Json::Value& array, Json::ArrayIndex index) {
    // Above kMaxWriteIndex, nullptr is returned instead of letting operator[] fill the array with
    // nulls up to the index.
    if (index > kMaxWriteIndex) {
        return nullptr;
    }
    if (!array.isArray()) {
        array = Json::Value(Json::arrayValue);
    }
    return &array[index];
}

int64_t ParseDecimal(std::string_view text) {
    size_t i = 0;
    // Skips spaces and the characters from \t through \r.
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    int64_t value = 0;
    // Headroom for one more digit: once value exceeds kLimit, the result saturates.
    // "99999999999999999999" gives the int64 maximum, and with '-' the minimum.
    constexpr int64_t kLimit = std::numeric_limits<int64_t>::max() / 10 - 10;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        if (value > kLimit) {
            return negative ? std::numeric_limits<int64_t>::min()
                            : std::numeric_limits<int64_t>::max();
        }
        value = value * 10 + (text[i] - '0');
    }
    // Parsing stops at the first non-digit: "12ab" gives 12, and "" or "-" gives 0.
    return negative ? -value : value;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        // Only ASCII letters are folded; other bytes must match exactly.
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

std::string_view Trim(std::string_view text) {
    constexpr std::string_view kBlanks = " \t\r\n\v\f";
    const size_t first = text.find_first_not_of(kBlanks);
    // Empty or all-blank text gives an empty view.
    if (first == std::string_view::npos) {
        return {};
    }
    const size_t last = text.find_last_not_of(kBlanks);
    return text.substr(first, last - first + 1);
}

namespace {
void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        // Two bytes for U+0080..U+07FF, e.g. U+00E9 becomes C3 A9.
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}
constexpr char32_t kReplacement = 0xFFFD;
}  // namespace

std::string Utf16ToUtf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            // A high surrogate followed by a low one is combined: D83D DE00 gives ((0x3D << 10) +
            // 0x200) + 0x10000 = 0x1F600.
            AppendUtf8(out, 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00));
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            // A lone or reversed surrogate becomes U+FFFD.
            AppendUtf8(out, kReplacement);
        } else {
            AppendUtf8(out, c);
        }
    }
    return out;
}

std::u16string Utf8ToUtf16(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const auto b0 = static_cast<unsigned char>(text[i]);
        int length = 0;
        char32_t c = 0;
        char32_t min = 0;
        if (b0 < 0x80) {
            length = 1;
            c = b0;
        } else if ((b0 & 0xE0) == 0xC0) {
            length = 2;
            c = b0 & 0x1F;
            min = 0x80;
        } else if ((b0 & 0xF0) == 0xE0) {
            length = 3;
            c = b0 & 0x0F;
            min = 0x800;
        } else if ((b0 & 0xF8) == 0xF0) {
            length = 4;
            c = b0 & 0x07;
            min = 0x10000;
        }
        // A sequence cut off by the end of the text is invalid.
        bool valid = length > 0 && i + static_cast<size_t>(length) <= text.size();
        for (int k = 1; valid && k < length; ++k) {
            const auto b = static_cast<unsigned char>(text[i + static_cast<size_t>(k)]);
            valid = (b & 0xC0) == 0x80;
            c = (c << 6) | (b & 0x3F);
        }
        // Rejects overlong forms (below min), values past U+10FFFF and encoded surrogates.
        if (valid && (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))) {
            valid = false;
        }
        if (!valid) {
            // Only one byte is consumed, so the following bytes are examined again; each bad lead
            // byte gives one U+FFFD.
            out += static_cast<char16_t>(kReplacement);
            ++i;
            continue;
        }
        if (c >= 0x10000) {
            c -= 0x10000;
            // Split into a surrogate pair, e.g. 0x1F600 becomes D83D DE00.
            out += static_cast<char16_t>(0xD800 + (c >> 10));
            out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
        i += static_cast<size_t>(length);
    }
    return out;
}

}  // namespace zepho7::storage
