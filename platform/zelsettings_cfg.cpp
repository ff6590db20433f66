// The settings read from the instance's assembled profile (its "CFG"
// section). Apart from the table and its environment readers
// (zelsettings.cpp), because those are also built into the loadable
// database driver, which reads no profile.

#include <cstddef>
#include <string>

#include "platform/zelprof.h"
#include "platform/zelsettings.h"

namespace {

// Longest profile text read; longer ones are cut.
constexpr std::size_t kCfgTextMax = 8192;

}  // namespace

bool KovSET_CfgText(KovSetting id, const char* cfg, std::string* text) {
    const KovSettingRow& row = KovSET_Row(id);
    text->assign(kCfgTextMax, '\0');
    const int n = (row.sources & kKovSetFromProfileKey) == 0
                      ? 0
                      : KovPROF_BufferGetPrivateProfileString("CFG", row.key, "", text->data(),
                                                              text->size(), cfg);
    text->resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    if (!text->empty()) return true;
    if (row.def != nullptr) text->assign(row.def);
    return false;
}

bool KovSET_CfgNumber(KovSetting id, const char* cfg, long* value) {
    std::string text;
    if (!KovSET_CfgText(id, cfg, &text)) {
        *value = KovSET_DefaultNumber(id);
        return true;
    }
    return KovSET_NumberOf(id, text.c_str(), value);
}

std::string KovSET_CfgString(KovSetting id, const char* cfg) {
    std::string text;
    KovSET_CfgText(id, cfg, &text);
    return text;
}

long KovSET_CfgLong(KovSetting id, const char* cfg) {
    long value = 0;
    KovSET_CfgNumber(id, cfg, &value);
    return value;
}

bool KovSET_CfgDbEngine(const char* cfg, std::string* engine) {
    return KovSET_CfgText(kKovSetDbEngine, cfg, engine) ||
           KovSET_CfgText(kKovSetDbEngineOld, cfg, engine);
}
