// Profiles: reading an ini file whole, looking a key up in the text, and
// changing the text (add, replace or delete a key, delete a section).
//
// All work goes line by line over the text, so the lookup and the change
// see exactly the same lines; the lookup and the change differ on purpose
// in how they compare keys (see zelprof.h). Changes build the new text
// aside and swap it in only when it is complete, so running out of memory
// leaves the caller's text as it was. The instance configuration that is
// assembled from these texts is zelcfg's.

#include "platform/zelprof.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "platform/zelos.h"

namespace {

// Lines are examined in a work buffer of this many bytes: a longer line is
// cut to its first kWorkSize - 1 characters and the rest of it is skipped.
constexpr std::size_t kWorkSize = 32767;

// One line of a profile text.
struct Line {
    std::size_t start = 0;  // offset of its first character
    std::size_t end = 0;    // offset just past its line feed (or the text's end)
    std::string_view text;  // what is examined: at most kWorkSize - 1 characters
};

// Reads the line at `pos` (up to and including its line feed) and moves
// `pos` past it. False at the end of the text.
bool KovPROFP_GetLine(std::string_view text, std::size_t& pos, Line& line) {
    if (pos >= text.size()) return false;
    std::size_t lf = text.find('\n', pos);
    line.start = pos;
    line.end = (lf == std::string_view::npos) ? text.size() : lf + 1;
    line.text = text.substr(pos, line.end - pos).substr(0, kWorkSize - 1);
    pos = line.end;
    return true;
}

bool IsSectionLine(std::string_view t) {
    return !t.empty() && t[0] == '[';
}

// Comment (';' in the first column) and empty lines.
bool IsSkippedLine(std::string_view t) {
    return t.empty() || t[0] == ';' || t[0] == '\n' || t[0] == '\r';
}

// The name between '[' and the first ']'; false when the line has no ']'.
bool SectionName(std::string_view t, std::string_view& name) {
    std::size_t close = t.find(']');
    if (!IsSectionLine(t) || close == std::string_view::npos) return false;
    name = t.substr(1, close - 1);
    return true;
}

bool SameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           ZelOS_memicmp(a.data(), b.data(), static_cast<uint32_t>(a.size())) == 0;
}

// The white-space class of the C locale: blank, tab, line feed, carriage
// return, vertical tab and form feed.
bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view KovPROFP_RemoveWhiteSpace(std::string_view s) {
    while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
    return s;
}

// Removes one pair of matching single or double quotes around a value.
std::string_view KovPROFP_UnQuote(std::string_view s) {
    if (s.size() >= 2 && (s.front() == '"' || s.front() == '\'') && s.back() == s.front()) {
        s.remove_prefix(1);
        s.remove_suffix(1);
    }
    return s;
}

// Copies at most size - 1 characters and a NUL; returns the length copied.
int CopyOut(std::string_view s, char* dest, std::size_t size) {
    std::size_t n = s.size() < size - 1 ? s.size() : size - 1;
    std::memcpy(dest, s.data(), n);
    dest[n] = '\0';
    return static_cast<int>(n);
}

// Finds the section line named `section` (without regard to case). On
// success `pos` is just past that line and `line` is the line itself.
bool FindSection(std::string_view text, std::string_view section, std::size_t& pos, Line& line) {
    pos = 0;
    std::string_view name;
    while (KovPROFP_GetLine(text, pos, line)) {
        if (SectionName(line.text, name) && SameName(name, section)) return true;
    }
    return false;
}

// Swaps a complete new text into the caller's buffer. Result 0, or 1 when
// memory runs out (the old text is then kept).
int Replace(KovProfileBuffer* buffer, const std::string& text) {
    char* fresh = static_cast<char*>(std::malloc(text.size() + 1));
    if (fresh == nullptr) return 1;
    std::memcpy(fresh, text.c_str(), text.size() + 1);
    std::free(*buffer);
    *buffer = fresh;
    return 0;
}

// The text with `insert` put in place of [from, to).
std::string Splice(std::string_view text, std::size_t from, std::size_t to,
                   std::string_view insert) {
    std::string out;
    out.reserve(text.size() - (to - from) + insert.size());
    out.append(text.substr(0, from)).append(insert).append(text.substr(to));
    return out;
}

// A line appended at the end of the text starts on a line of its own, even
// when the text's last line lacks its line feed.
std::string_view Separator(std::string_view text) {
    return (!text.empty() && text.back() != '\n') ? "\n" : "";
}

std::string EntryLine(const char* key, const char* value) {
    std::string line(key);
    line.append("=").append(value != nullptr ? value : "").append("\n");
    return line;
}

// The section is missing: append it with its first key and an empty line.
std::string KovPROFP_AddSection(std::string_view text, const char* section, const char* key,
                                const char* value) {
    std::string out(text);
    out.append(Separator(text)).append("[").append(section).append("]\n");
    out.append(EntryLine(key, value)).append("\n");
    return out;
}

// Deletes the section whose line starts at `start`: up to, not including,
// the next line that begins with '[', or to the end of the text.
std::string KovPROFP_DeleteSection(std::string_view text, std::size_t start, std::size_t pos) {
    Line line;
    while (KovPROFP_GetLine(text, pos, line)) {
        if (IsSectionLine(line.text)) return Splice(text, start, line.start, "");
    }
    return std::string(text.substr(0, start));
}

// Puts the line key=value in place of [from, to): a replacement when the
// range holds the key's old line, an insertion when it is empty.
std::string KovPROFP_AddEntry(std::string_view text, std::size_t from, std::size_t to,
                              const char* key, const char* value) {
    std::string line = EntryLine(key, value);
    if (from == text.size() && to == text.size()) line.insert(0, Separator(text));
    return Splice(text, from, to, line);
}

std::string KovPROFP_DeleteEntry(std::string_view text, const Line& line) {
    return Splice(text, line.start, line.end, "");
}

// The change proper; see KovPROF_BufferWritePrivateProfileString.
int Change(const char* section, const char* key, const char* value, KovProfileBuffer* buffer) {
    std::string_view text = (*buffer != nullptr) ? std::string_view(*buffer) : std::string_view();
    std::size_t pos = 0;
    Line line;
    if (!FindSection(text, section, pos, line)) {
        if (key == nullptr || value == nullptr) return 0;
        return Replace(buffer, KovPROFP_AddSection(text, section, key, value));
    }
    if (key == nullptr) return Replace(buffer, KovPROFP_DeleteSection(text, line.start, pos));

    // Walk the section. The comment and empty lines since the section's
    // last other line are remembered, so that a new key goes after the
    // section's last entry rather than after the comments that belong to
    // the next section.
    std::size_t run_start = 0;
    int run = 0;
    std::size_t insert_at = text.size();
    while (KovPROFP_GetLine(text, pos, line)) {
        if (IsSectionLine(line.text)) {
            insert_at = (run > 0) ? run_start : line.start;
            break;
        }
        if (IsSkippedLine(line.text)) {
            if (run++ == 0) run_start = line.start;
            continue;
        }
        run = 0;
        std::size_t eq = line.text.find('=');
        if (eq == std::string_view::npos) continue;
        if (!SameName(KovPROFP_RemoveWhiteSpace(line.text.substr(0, eq)), key)) continue;
        if (value == nullptr) return Replace(buffer, KovPROFP_DeleteEntry(text, line));
        return Replace(buffer, KovPROFP_AddEntry(text, line.start, line.end, key, value));
    }
    if (value == nullptr) return 1;
    return Replace(buffer, KovPROFP_AddEntry(text, insert_at, insert_at, key, value));
}

// Writes `text` to `path`, with carriage returns before line feeds when
// `crlf` is set. The text goes to a new file beside the profile that then
// replaces it, so a failed write or a full disk leaves the old profile
// whole. The replacement keeps the old file's mode and, where allowed, its
// owner; a new profile gets mode 0644. A symbolic link is followed, so the
// file it names is replaced, not the link.
int KovPROFP_WriteBuffer(const char* path, std::string_view text, bool crlf) {
    std::string out;
    try {
        out.reserve(text.size() + text.size() / 16);
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (crlf && text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
            out += text[i];
        }
    } catch (const std::bad_alloc&) {
        return 1;
    }

    std::string target(path);
    struct stat old;
    bool existed = (ZelOS_stat(path, nullptr, &old) == 0);
    if (existed) {
        char* real = realpath(path, nullptr);
        if (real != nullptr) {
            target = real;
            std::free(real);
        }
    }
    std::string temp = target + ".XXXXXX";
    int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return errno;

    int rc = 0;
    if (existed) {
        if (fchown(fd, old.st_uid, old.st_gid) != 0) {
            // Only the owner may give a file away; a file we may rewrite
            // but not own keeps the writer as owner.
        }
        if (fchmod(fd, old.st_mode & 07777) != 0) rc = errno;
    } else if (fchmod(fd, 0644) != 0) {
        rc = errno;
    }
    for (std::size_t done = 0; rc == 0 && done < out.size();) {
        ssize_t n = write(fd, out.data() + done, out.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0)
            rc = errno;
        else
            done += static_cast<std::size_t>(n);
    }
    if (rc == 0 && fsync(fd) != 0) rc = errno;
    if (close(fd) != 0 && rc == 0) rc = errno;
    if (rc == 0 && ZelOS_rename(temp.c_str(), nullptr, target.c_str()) != 0) rc = errno;
    if (rc != 0) ZelOS_unlink(temp.c_str(), nullptr);
    return rc;
}

// Reads the file, changes it and writes it back.
int KovPROFP_WritePrivateProfileString(const char* section, const char* key, const char* value,
                                       const char* path, bool crlf) {
    KovProfileBuffer buffer = nullptr;
    int rc = KovPROF_ReadBuffer(path, &buffer, 1);
    if (rc != 0) return rc;
    rc = KovPROF_BufferWritePrivateProfileString(section, key, value, &buffer);
    if (rc == 0) rc = KovPROFP_WriteBuffer(path, buffer != nullptr ? buffer : "", crlf);
    std::free(buffer);
    return rc;
}

// Reads the file and looks the key up in it.
int KovPROFP_GetPrivateProfileString(const char* section, const char* key, const char* def,
                                     char* dest, std::size_t size, const char* path) {
    KovProfileBuffer buffer = nullptr;
    if (KovPROF_ReadBuffer(path, &buffer, 0) != 0) return 0;
    int n = KovPROF_BufferGetPrivateProfileString(section, key, def, dest, size, buffer);
    std::free(buffer);
    return n;
}

}  // namespace

int KovPROF_ReadBuffer(const char* path, KovProfileBuffer* buffer, int remove_cr) {
    *buffer = nullptr;
    int fd = ZelOS_open(path, nullptr, O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0) return (errno == ENOENT) ? 0 : errno;

    std::size_t cap = 4096, len = 0;
    char* text = static_cast<char*>(std::malloc(cap));
    int rc = (text == nullptr) ? 1 : 0;
    while (rc == 0) {
        if (len + 1 == cap) {
            char* bigger = static_cast<char*>(std::realloc(text, cap * 2));
            if (bigger == nullptr) {
                rc = 1;
                break;
            }
            text = bigger;
            cap *= 2;
        }
        ssize_t n = read(fd, text + len, cap - 1 - len);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) rc = errno;
        if (n <= 0) break;
        len += static_cast<std::size_t>(n);
    }
    close(fd);
    if (rc != 0) {
        std::free(text);
        return rc;
    }
    text[len] = '\0';
    if (remove_cr) {
        char* to = text;
        for (const char* from = text; *from != '\0'; ++from) {
            if (*from != '\r') *to++ = *from;
        }
        *to = '\0';
    }
    *buffer = text;
    return 0;
}

int KovPROF_BufferGetPrivateProfileString(const char* section, const char* key, const char* def,
                                          char* dest, std::size_t size, const char* buffer) {
    if (dest == nullptr || size == 0) return 0;

    // Preset the answer for an absent section or key.
    int len = CopyOut(def == nullptr ? "" : (key == nullptr ? "0" : def), dest, size);

    std::string_view text = (buffer != nullptr) ? std::string_view(buffer) : std::string_view();
    std::size_t pos = 0;
    Line line;
    if (section == nullptr || !FindSection(text, section, pos, line)) return len;
    if (key == nullptr) return CopyOut("1", dest, size);

    while (KovPROFP_GetLine(text, pos, line)) {
        if (IsSkippedLine(line.text)) continue;
        if (IsSectionLine(line.text)) break;
        std::size_t eq = line.text.find('=');
        if (eq == std::string_view::npos) continue;
        // The key part counts as written, blanks included.
        if (!SameName(line.text.substr(0, eq), key)) continue;
        std::string_view value = line.text.substr(eq + 1);
        return CopyOut(KovPROFP_UnQuote(KovPROFP_RemoveWhiteSpace(value)), dest, size);
    }
    return len;
}

int KovPROF_XGetPrivateProfileString(const char* section, const char* key, const char* def,
                                     char* dest, std::size_t size, const char* path) {
    return KovPROFP_GetPrivateProfileString(section, key, def, dest, size, path);
}

int KovPROF_GetPrivateProfileString(const char* section, const char* key, const char* def,
                                    char* dest, std::size_t size, const char* path) {
    return KovPROFP_GetPrivateProfileString(section, key, def, dest, size, path);
}

int KovPROF_BufferWritePrivateProfileString(const char* section, const char* key, const char* value,
                                            KovProfileBuffer* buffer) {
    if (section == nullptr || buffer == nullptr) return 1;
    try {
        return Change(section, key, value, buffer);
    } catch (const std::bad_alloc&) {
        return 1;
    }
}

int KovPROF_XWritePrivateProfileString(const char* section, const char* key, const char* value,
                                       const char* path) {
    return KovPROFP_WritePrivateProfileString(section, key, value, path, true);
}

int KovPROF_WritePrivateProfileString(const char* section, const char* key, const char* value,
                                      const char* path) {
    return KovPROFP_WritePrivateProfileString(section, key, value, path, true);
}

int KovPROF_XWritePrivateProfileStringOS(const char* section, const char* key, const char* value,
                                         const char* path) {
    return KovPROFP_WritePrivateProfileString(section, key, value, path, false);
}

int KovPROF_WritePrivateProfileStringOS(const char* section, const char* key, const char* value,
                                        const char* path) {
    return KovPROFP_WritePrivateProfileString(section, key, value, path, false);
}
