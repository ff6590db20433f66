// fuzz-links: storage server wire platform
// fuzz-sources: modules/zelsmkesta/kesta_*.cpp
// The archive plug-in's names, files and settings:
//  - names: the full name of an object (group, location, object) and node
//    and instance names; a name that passes names nothing outside its
//    group's location directory;
//  - a location directory as the archive holds it, with any entries in
//    its versions directory: an object is stored (its earlier version kept
//    as the next one), read back as it was stored, and removed with its
//    versions or its versions alone; nothing outside the directory is
//    touched, and the versions' names are read whatever they are;
//  - a window of an object read back: exactly its bytes, or a refusal;
//  - the settings in the environment: read, or refused with a reason.
//
// Input: a mode byte (modulo 4), then texts cut at NUL bytes (names: group,
// location, object, node; directory: ten texts, the object, then the
// entries of .old (one ending in "@" is a link to a file beside the
// archive), the last the data; window: 8 bytes of offset and length, the
// data;
// settings: root, fsync, retention, thread-safe, server kind, faults).
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz/fuzz_kit.h"
#include "modules/zelsmkesta/kesta_files.h"
#include "modules/zelsmkesta/kesta_names.h"
#include "modules/zelsmkesta/kesta_settings.h"
#include "storage/zelsmsms.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxInput = 1 << 16;
constexpr const char* kCanaryText = "beside the archive";

void Check(bool condition) {
    if (!condition) std::abort();
}

struct Scratch {
    std::string location;  // <root>/node/GRP/DOC
    std::string outside;
};

const Scratch& Dirs() {
    static const Scratch* s = [] {
        auto* d = new Scratch;
        d->location = ZelFuzzScratchDir() + "/root/node/GRP/DOC";
        d->outside = ZelFuzzScratchDir() + "/outside";
        std::ofstream(d->outside) << kCanaryText;
        return d;
    }();
    return *s;
}

bool Harmless(const std::string& part) {
    return !part.empty() && part.find('/') == std::string::npos && part != "." && part != "..";
}

void Names(const std::vector<std::string>& t) {
    const ObjectName name(t[0].c_str(), t[1].c_str(), t[2].c_str(), "", t[3].c_str());
    for (KestaObjectForm form :
         {KestaObjectForm::kOne, KestaObjectForm::kPattern, KestaObjectForm::kOneOrNothing}) {
        KestaName parts;
        if (!KestaParseName(name, form, &parts)) continue;
        Check(Harmless(parts.group));
        Check(parts.location == "DOC" || parts.location == "RES");
        Check(parts.object.empty() || Harmless(parts.object));
        Check(form != KestaObjectForm::kOne || KestaValidObject(parts.object));
    }
    if (KestaValidNode(t[3])) Check(Harmless(t[3]) && t[3][0] != '.');
    if (KestaValidObject(t[2])) Check(Harmless(t[2]));
}

std::string Canary() {
    std::ifstream in(Dirs().outside);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void Directory(const std::vector<std::string>& t) {
    const Scratch& s = Dirs();
    std::error_code ec;
    // The archive's root exists, as the settings demand; the plug-in
    // makes the directories below it.
    const std::string root = ZelFuzzScratchDir() + "/root";
    fs::remove_all(root, ec);
    fs::create_directory(root, ec);
    Check(KestaMakeDirs(root, s.location) == 0);
    const std::string object = KestaValidObject(t[0]) ? t[0] : "1AAA";
    // The versions directory holds whatever the input names: versions,
    // stores left unfinished, links to the file beside the archive.
    fs::create_directory(s.location + "/.old", ec);
    for (std::size_t i = 1; i + 1 < t.size(); ++i) {
        if (!Harmless(t[i])) continue;
        const std::string entry = s.location + "/.old/" + t[i];
        if (t[i].back() == '@') {
            symlink(s.outside.c_str(), entry.c_str());
        } else {
            std::ofstream(entry) << "an old version";
        }
    }
    const std::string& data = t.back();
    const bool stored = KestaStoreFile(s.location, object, data.data(),
                                       static_cast<std::uint32_t>(data.size()), false) == 0;
    if (stored) {
        char* read = nullptr;
        std::uint32_t count = 0;
        if (KestaReadFile(s.location + "/" + object, true, 0, 0, &read, &count) == 0) {
            Check(count == data.size() && std::memcmp(read, data.data(), count) == 0);
        }
        std::free(read);
    }
    KestaRemoveOutcome outcome;
    // The object with its versions, or every object, or the versions alone.
    const std::size_t how = data.size() % 3;
    KestaRemove({{s.location, how == 1 ? "*" : object}}, how == 2, 0, false, &outcome);
    KestaRemove({{s.location, ""}}, true, 0, false, &outcome);
    Check(Canary() == kCanaryText);
}

void Window(const uint8_t* data, std::size_t size) {
    if (size < 8) return;
    const std::uint32_t offset =
        (std::uint32_t{data[0]} << 24) | (data[1] << 16) | (data[2] << 8) | data[3];
    const std::uint32_t length =
        (std::uint32_t{data[4]} << 24) | (data[5] << 16) | (data[6] << 8) | data[7];
    const std::string path = ZelFuzzScratchDir() + "/object";
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data + 8), static_cast<std::streamsize>(size - 8));
    const std::uint32_t stored = static_cast<std::uint32_t>(size - 8);
    for (bool whole : {false, true}) {
        char* read = nullptr;
        std::uint32_t count = 0;
        if (KestaReadFile(path, whole, offset, length, &read, &count) == 0) {
            const std::uint32_t from = whole ? 0 : offset;
            Check(from <= stored && count <= stored - from);
            Check(whole || length == 0 || count == length);
            Check(count == 0 || std::memcmp(read, data + 8 + from, count) == 0);
        }
        std::free(read);
    }
}

void Settings(const std::vector<std::string>& t) {
    static const char* const kNames[] = {"ZEL_SMS_ROOT",           "ZEL_SMS_FSYNC",
                                         "ZEL_SMS_RETENTION_DAYS", "ZEL_SMS_THREAD_SAFE",
                                         "ZEL_SMS_SERVER_KIND",    "ZEL_SMS_FAULTS"};
    for (std::size_t i = 0; i < 6; ++i) {
        // An empty root stands for the scratch directory, which must pass.
        const std::string value = i == 0 && t[0].empty() ? ZelFuzzScratchDir() : t[i];
        setenv(kNames[i], value.c_str(), 1);
    }
    KestaSettings settings;
    SMSError error;
    if (KestaReadSettings(&settings, &error)) {
        Check(!settings.root.empty() && settings.root.front() == '/' &&
              (settings.root == "/" || settings.root.back() != '/'));
    } else {
        Check(error.rc() == kKestaRcUnusable);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > kMaxInput) return 0;
    const uint8_t* rest = data + 1;
    const std::size_t left = size - 1;
    switch (data[0] % 4) {
        case 0:
            Names(ZelFuzzSplit(rest, left, 4));
            break;
        case 1:
            Directory(ZelFuzzSplit(rest, left, 10));
            break;
        case 2:
            Window(rest, left);
            break;
        default:
            Settings(ZelFuzzSplit(rest, left, 6));
            break;
    }
    return 0;
}
