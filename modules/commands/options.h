// The one option parser of the command stand-ins. An option is a word of
// "-" and one letter; the letters the command names take the next word as
// their argument, whole and as it stands, so "-S" "-Z" is the option S with
// the text "-Z". Every other word is an operand, kept in order. "--" ends
// the options.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace commands {

struct Options {
    std::map<char, std::string> values;  // option letter -> its argument
    std::vector<std::string> operands;   // the words that are not options
    std::string error;                   // why the words were refused
};

// Reads argv[1..argc). Letters in `with_argument` take an argument, letters
// in `flags` take none. An unknown option, a repeated one or an option
// without its argument is refused (false, with `error` set) unless
// `keep_unknown`, which keeps unknown option words as operands. A command
// that names no letters at all takes every word as an operand, "--" and
// words starting with "-" included: its arguments are positions.
bool ParseOptions(int argc, char** argv, std::string_view with_argument, std::string_view flags,
                  Options* out, bool keep_unknown = false);

// The option's argument, or null when the option was not given.
const std::string* Value(const Options& options, char letter);

}  // namespace commands
