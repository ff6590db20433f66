// The option parser the command stand-ins share (options.h).
#include "modules/commands/options.h"

namespace commands {

// Sorts the words in one pass into option values and operands, which Value then looks up by
// letter. On a refusal, `out` keeps what was read before the bad word.
bool ParseOptions(int argc, char** argv, std::string_view with_argument, std::string_view flags,
                  Options* out, bool keep_unknown) {
    *out = Options{};
    bool options_end = with_argument.empty() && flags.empty();
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        // A lone "-" and longer words such as "-ab" are operands, not options.
        if (options_end || word.size() != 2 || word[0] != '-' || word == "--") {
            if (!options_end && word == "--") {
                // Only the first "--" is dropped; a later one is an operand.
                options_end = true;
            } else {
                out->operands.push_back(word);
            }
            continue;
        }
        const char letter = word[1];
        const bool takes = with_argument.find(letter) != std::string_view::npos;
        if (!takes && flags.find(letter) == std::string_view::npos) {
            // The word after a kept unknown option is then judged on its own.
            if (keep_unknown) {
                out->operands.push_back(word);
                continue;
            }
            out->error = "unknown option " + word;
            return false;
        }
        if (out->values.count(letter) != 0) {
            out->error = "option " + word + " given twice";
            return false;
        }
        if (!takes) {
            // The empty entry makes Value return non-null for a flag that was given.
            out->values[letter] = "";
            continue;
        }
        if (i + 1 >= argc) {
            out->error = "option " + word + " needs an argument";
            return false;
        }
        // The next word is the argument whatever it looks like.
        out->values[letter] = argv[++i];
    }
    return true;
}

// The pointer leads into `options` and lasts only while that entry does.
const std::string* Value(const Options& options, char letter) {
    auto it = options.values.find(letter);
    return it != options.values.end() ? &it->second : nullptr;
}

}  // namespace commands
