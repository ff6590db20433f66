// The seed writers of fuzz_seeds, one family of targets per unit.
#pragma once

#include <string>
#include <vector>

namespace seeds {

struct Seed {
    std::string target;  // the fuzz target's name
    std::string name;    // the file's name in its corpus
    std::vector<unsigned char> bytes;
};

inline std::vector<unsigned char> Bytes(const std::string& text) {
    return std::vector<unsigned char>(text.begin(), text.end());
}

// Requests, pieces, tokens and replies (seed_requests.cpp).
void AddRequestSeeds(std::vector<Seed>* seeds);
// LZW streams and fragment streams (seed_streams.cpp).
void AddStreamSeeds(std::vector<Seed>* seeds);
// Texts, names and small files (seed_texts.cpp).
void AddTextSeeds(std::vector<Seed>* seeds);

}  // namespace seeds
