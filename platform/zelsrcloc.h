// The source location of a call, taken as a defaulted argument: a function
// declared with `ZelSrcLoc at = ZelSrcLoc::current()` learns the file and
// line of each call to it, which error checks put into their messages.
// It rests on the compiler built-ins that g++ and clang share, so it builds
// with standard libraries whose std::source_location the compiler in use
// cannot compile.
#ifndef ZEL_PLATFORM_ZELSRCLOC_H
#define ZEL_PLATFORM_ZELSRCLOC_H

#include <cstdint>

class ZelSrcLoc {
  public:
    // The built-ins in these defaulted arguments take the place of the
    // outermost call whose defaulted argument this is.
    static constexpr ZelSrcLoc current(const char* file = __builtin_FILE(),
                                       std::uint_least32_t line = __builtin_LINE()) noexcept {
        ZelSrcLoc at;
        at.file_ = file;
        at.line_ = line;
        return at;
    }

    constexpr const char* file_name() const noexcept { return file_; }
    constexpr std::uint_least32_t line() const noexcept { return line_; }

  private:
    const char* file_ = "";
    std::uint_least32_t line_ = 0;
};

#endif  // ZEL_PLATFORM_ZELSRCLOC_H
