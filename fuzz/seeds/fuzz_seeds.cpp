// fuzz_seeds: writes the seed corpora of the fuzz targets whose seeds are
// wire messages or records, with the system's own encoders, so that they
// can be made again when a record changes.
//
//   fuzz_seeds DIR      writes DIR/<target>/<seed> for each such target
//
// Requests are encoded as this system's client encodes them (texts from
// the client's code page into UCS-2, big-endian), each into the messages
// its exchange takes (fuzz_wire.h); the other seeds are records and texts
// as the code under each target reads them.
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz/seeds/seeds.h"

namespace {

void MakeDir(const std::string& dir) {
    mkdir(dir.c_str(), 0755);
}

void Write(const std::string& dir, const std::string& name,
           const std::vector<unsigned char>& bytes) {
    MakeDir(dir);
    std::ofstream(dir + "/" + name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    const std::string out = argv[1];
    MakeDir(out);
    std::vector<seeds::Seed> all;
    seeds::AddRequestSeeds(&all);
    seeds::AddStreamSeeds(&all);
    seeds::AddTextSeeds(&all);
    for (const seeds::Seed& seed : all) {
        Write(out + "/" + seed.target, seed.name, seed.bytes);
    }
    return 0;
}
