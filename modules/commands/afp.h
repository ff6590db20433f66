// What the viewer stand-in reads of an AFP document: the structured fields
// (0x5A, a two-byte length, a three-byte type, flags, sequence number,
// data), the text of its presentation text fields (PTX) as lines, and its
// pages, which end at End Page fields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace afp {

constexpr uint32_t kBeginPage = 0xD3A8AF;
constexpr uint32_t kEndPage = 0xD3A9AF;
constexpr uint32_t kPresentationText = 0xD3EE9B;

struct Field {
    uint32_t type = 0;
    size_t begin = 0;       // offset of its 0x5A
    size_t end = 0;         // offset just past it
    std::string_view data;  // after the introducer and its extension
};

enum class Walk {
    kNone,    // the bytes do not start with a structured field
    kFields,  // the bytes are structured fields, end to end
    kBroken,  // they start as structured fields and then stop being ones
};

// Splits the bytes into structured fields. `broken_at` gets the offset where
// a broken document stops making sense.
Walk Fields(std::string_view bytes, std::vector<Field>* fields, size_t* broken_at = nullptr);

// The text of the presentation text fields, EBCDIC (code page 37) turned into
// UTF-8: a line for each Begin Line and each baseline move after text, a form
// feed before the first line of each page after the first. False when the
// code page cannot be loaded.
bool Text(const std::vector<Field>& fields, std::string* out);

// The document's pages: page n runs from the end of page n-1 (or the start)
// through its End Page field. Fields after the last End Page are no page's.
std::vector<std::string_view> Pages(std::string_view bytes, const std::vector<Field>& fields);

}  // namespace afp
