// The plain user of the fuzz targets' instance (fuzz_instance.h) and what
// stands for its token in their seeds, shared with the seed writer.
#ifndef FUZZ_FUZZ_INSTANCE_NAMES_H_
#define FUZZ_FUZZ_INSTANCE_NAMES_H_

#include <cstdint>

inline constexpr const char* kZelFuzzUser = "fuzzer";
inline constexpr const char* kZelFuzzPassword = "Fuzz3r!x";
inline constexpr std::int32_t kZelFuzzUserNumber = 2;
// The token mark: as many of it as a token has characters (the instance
// checks that its tokens are as long).
inline constexpr char kZelFuzzTokenMark = '@';
inline constexpr int kZelFuzzTokenLength = 58;

#endif  // FUZZ_FUZZ_INSTANCE_NAMES_H_
