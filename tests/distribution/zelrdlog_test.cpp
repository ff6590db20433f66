// The debug line: on standard error only, cut to its length.
#include "distribution/zelrdlog.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

// What `write` puts on standard error.
template <typename Write>
std::string Stderr(Write write) {
    std::fflush(stderr);
    FILE* capture = std::tmpfile();
    const int saved = dup(2);
    dup2(fileno(capture), 2);
    write();
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::string out;
    std::rewind(capture);
    for (int c; (c = std::fgetc(capture)) != EOF;) out.push_back(static_cast<char>(c));
    std::fclose(capture);
    return out;
}

TEST(RDDebug, WritesOneCutLineToStandardErrorOnly) {
    struct stat before {};
    const bool existed = stat("/tmp/zelrd.debug", &before) == 0;

    EXPECT_EQ(Stderr([] { zelrddebug("zelrdcs.cpp", "120", "Entering"); }),
              "[zelrdcs.cpp:120]\t\tEntering \n");
    EXPECT_EQ(Stderr([] { zelrddebug(nullptr, nullptr, nullptr); }), "[:]\t\t \n");
    const std::string long_text(400, 'x');
    const std::string line = Stderr([&] { zelrddebug("f", "1", long_text.c_str()); });
    EXPECT_EQ(line, "[f:1]\t\t" + std::string(255 - 7, 'x') + " \n");

    // No file in the shared directory comes of it.
    struct stat after {};
    if (!existed) {
        EXPECT_NE(stat("/tmp/zelrd.debug", &after), 0);
    }
}

}  // namespace
