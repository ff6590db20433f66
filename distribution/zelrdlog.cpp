// Debug output of report distribution (see zelrdlog.h).

#include "distribution/zelrdlog.h"

#include <cstdio>
#include <string>

void zelrddebug(const char* file, const char* line, const char* text) {
    std::string out = std::string("[") + (file ? file : "") + ":" + (line ? line : "") + "]\t\t" +
                      (text ? text : "");
    if (out.size() > 255) out.resize(255);
    out += " \n";
    std::fwrite(out.data(), 1, out.size(), stderr);
}
