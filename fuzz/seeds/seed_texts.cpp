// Seeds of the targets that read texts, names and small files: each a
// mode byte (where the target has modes), the fields it reads and the
// text, written as the code under each target meets them.
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz/seeds/seeds.h"

namespace seeds {

namespace {

// Writes the number as four bytes with the highest first, whatever the host's byte order, since
// the shifts run from 24 down to 0. Word(80005) gives 00 01 38 85. Signed values come in as their
// two's complement, so -3 becomes FF FF FF FD.
std::string Word(std::uint32_t v) {
    std::string s;
    for (int i = 3; i >= 0; --i) s += static_cast<char>(v >> (8 * i));
    return s;
}

// Every seed of these groups goes in through here. A name recurs between targets ("window" and
// "name_climbs" belong to both the cache and the kesta seeds), so only target and name together
// tell two seeds apart.
void Add(std::vector<Seed>* seeds, const char* target, const char* name, const std::string& text) {
    seeds->push_back(Seed{target, name, Bytes(text)});
}

// The first byte picks the kind of text, and the fields after it change with that byte: a list has
// a number and a mode, a name condition has one more byte, a directory name has nothing before its
// text.
void NameSeeds(std::vector<Seed>* seeds) {
    const char* t = "zelcs_names_fuzz";
    const std::string nul(1, '\0');
    struct List {
        const char* name;
        std::uint32_t probe;
        char mode;
        const char* text;
    };
    // The probe is the number to look for in the list. In list_digits_inside the probe 5 occurs as
    // a digit of 15 and of 51 but is no element, so a plain search of the text would find it
    // wrongly.
    const List lists[] = {
        {"list_user", 2, 0, "= 2"},
        {"list_groups", 80005, 0, "IN (2, 80005, 80007)"},
        {"list_blanks", 7, 1, "IN ( 7 ,8 )"},
        {"list_other_user", 9, 0, "= 9"},
        {"list_digits_inside", 5, 0, "IN (15, 51, 7)"},
        {"list_negative", static_cast<std::uint32_t>(-3), 2, "IN (-3)"},
        {"list_trailing", 5, 0, "= 5 OR 1=1"},
        {"list_plus", 5, 0, "= +5"},
    };
    // Each list seed is a zero byte, the probe in four bytes, the mode byte and then the text up
    // to the end, with no terminator. The zero is built with a count because a literal "\0" would
    // add nothing to a string.
    for (const List& l : lists) {
        Add(seeds, t, l.name,
            std::string(1, '\0') + Word(l.probe) + std::string(1, l.mode) + l.text);
    }
    // The mode byte stands in a literal of its own because a hex escape takes every hex digit that
    // follows: "\x01ARCH2" would read the A as part of the number. Adjacent literals are joined
    // only after their escapes have been read.
    Add(seeds, t, "migr_entries",
        "\x01"
        "ARCH2, ARCH3 archive.example.com 2 1445 0 1 ,  , LOCAL1 x 1 /srv/archive");
    Add(seeds, t, "migr_unified",
        "\x01"
        "ARCH4 10.1.2.3 2 1446 1");
    // The pattern for the loader seeds after it: the first byte, two numbers, one byte, and two
    // names that each end in a zero. The later ones mostly change one field: another second name,
    // 400000 in place of 5 as the second number, or 1 in place of the zero byte.
    Add(seeds, t, "loader_issued",
        "\x82" + Word(7) + Word(5) + nul + "loader" + nul + "loader" + nul);
    Add(seeds, t, "loader_changed",
        "\x82" + Word(7) + Word(5) + nul + "loader" + nul + "loader" + nul + "\x10x");
    Add(seeds, t, "loader_upper_case",
        "\x82" + Word(7) + Word(5) + nul + "loader" + nul + "loader" + nul + "\x06Z\x0aB");
    Add(seeds, t, "loader_other_user",
        "\x82" + Word(7) + Word(5) + nul + "loader" + nul + "admin" + nul);
    Add(seeds, t, "loader_expired",
        "\x82" + Word(7) + Word(400000) + nul + "loader" + nul + "loader" + nul);
    Add(seeds, t, "loader_remote",
        "\x82" + Word(7) + Word(5) + "\x01" + "loader" + nul + "loader" + nul);
    // Here the first byte is 02 and the text is written out at the end instead of being left out.
    // Of the two zeros in a row, the first is the single byte field and the second ends an empty
    // first name.
    Add(seeds, t, "loader_text",
        "\x02" + Word(7) + Word(5) + nul + nul + "loader" + nul +
            "ZLT1:0123456789abcdef0123456789abcdef:0000000070000000"
            "0123456789abcdef0123456789abcdef");
    Add(seeds, t, "filter_ids",
        "\x03"
        "5000, 5001 ,5002");
    // A doubled quote inside an SQL string stands for one quote, so the closing quote is the last
    // character and not either of the two before the s.
    Add(seeds, t, "filter_pattern",
        "\x03"
        "'Sys%''s'");
    Add(seeds, t, "namecond_equal",
        "\x04"
        "\x3c"
        "= 'System Log'");
    Add(seeds, t, "namecond_like",
        "\x04"
        "\x3c"
        "like 'Sys%'");
    Add(seeds, t, "namecond_in",
        "\x04"
        "\x3c"
        "IN ('a', 'it''s', 'b')");
    // The second byte differs from that of the other name conditions, and the text has no
    // operator. Its inner quote isn't doubled, so a reader that follows SQL quoting meets the end
    // of the string after "it".
    Add(seeds, t, "namecond_bare",
        "\x04"
        "\x05"
        "'it's'");
    Add(seeds, t, "namecond_injection",
        "\x04"
        "\x3c"
        "= 'x' OR 1=1 --");
    Add(seeds, t, "ldap_plain",
        "\x05"
        "jsmith");
    // The asterisk, the parentheses and the backslash have a meaning of their own in an LDAP
    // search filter and must be escaped to count as plain characters. The two backslashes in the
    // source are one in the seed, which thus ends in an escape character.
    Add(seeds, t, "ldap_metacharacters",
        "\x05"
        "*)(uid=*))(|(uid=\\");
}

// Values bound to the driver's statements: (buffer type, SQL type,
// indicator form, column buffer type, column size, statement) as indexes
// into the target's tables, then the value.
void DriverSeeds(std::vector<Seed>* seeds) {
    // The order of the seven small fields is the order of the seed's first seven bytes. The column
    // size is split in two, so 0 and 40 mean 40 and a size above 255 needs size_hi.
    struct Bind {
        const char* name;
        unsigned char c_type, sql_type, form, col_type, size_hi, size_lo, statement;
        std::string value;
    };
    // Values of raw numbers are given in the byte order of a little-endian host. The eight bytes
    // of double_into_short are 7FF0000000000000 read from the last, which is positive infinity;
    // the length is passed because they begin with zeros.
    const Bind binds[] = {
        {"text_select", 0, 1, 0, 0, 0, 40, 0, "a text value"},
        {"text_terminated", 0, 1, 1, 0, 0, 5, 2, "cut short when read back"},
        {"number_text_to_integer", 0, 3, 0, 2, 0, 0, 1, "12345"},
        {"number_text_to_double", 0, 6, 0, 13, 0, 0, 1, "2.5e10"},
        {"integer_into_text", 2, 3, 0, 0, 0, 3, 1, std::string("\x01\x02\x03\x04", 4)},
        {"bigint_out_of_range", 11, 5, 0, 5, 0, 0, 1, std::string(8, '\x7f')},
        {"double_into_short", 13, 6, 0, 6, 0, 0, 1,
         std::string("\x00\x00\x00\x00\x00\x00\xf0\x7f", 8)},
        {"binary_without_length", 1, 9, 3, 1, 0, 16, 3, "bytes\x00with a zero"},
        {"null_value", 0, 1, 2, 0, 0, 10, 2, "ignored"},
        {"bad_length", 0, 1, 4, 0, 0, 10, 2, "no length"},
        {"unknown_buffer", 15, 1, 0, 15, 0, 10, 0, "x"},
        {"cursor_name", 0, 0, 0, 0, 0, 0, 4,
         "UPDATE ROOT.ZELUSER SET name = ? WHERE CURRENT OF c12 "},
    };
    // The casts are required: inside braces, an unsigned char that isn't a constant may not narrow
    // to char. The braces select the constructor that takes a list of characters, so zero indexes
    // are kept as bytes.
    for (const Bind& b : binds) {
        std::string bytes{static_cast<char>(b.c_type),   static_cast<char>(b.sql_type),
                          static_cast<char>(b.form),     static_cast<char>(b.col_type),
                          static_cast<char>(b.size_hi),  static_cast<char>(b.size_lo),
                          static_cast<char>(b.statement)};
        Add(seeds, "orvex_bind_fuzz", b.name, bytes + b.value);
    }
}

void CacheSeeds(std::vector<Seed>* seeds) {
    const char* t = "zelsmcac_fuzz";
    const std::string nul(1, '\0');
    Add(seeds, t, "name_data_file",
        "\x00"
        "/c1/inst1/19000/AAA/DOC/1AAA" +
            nul + "AAA" + nul + "1AAA");
    Add(seeds, t, "name_link",
        "\x00"
        "/c1/inst1/migr/19000.1.2/AAA/DOC/1AAA" +
            nul + "AAA" + nul + "5$");
    Add(seeds, t, "name_climbs",
        "\x00"
        "/c1/inst1/../../etc/passwd" +
            nul + ".." + nul + "../x");
    Add(seeds, t, "name_slash",
        "\x00"
        "19000" +
            nul + "A/B" + nul + "/abs");
    // Entries: a kind byte, then the path below the instance directory.
    const std::string tree = std::string("\x01") + "\x01" + "19000/AAA/DOC/1AAA" + nul + "\x01" +
                             "19001/AAA/RES/5" + nul + "\x02" + "retr/AAA/1AAA" + nul + "\x03" +
                             "migr/19000.1.2/AAA/DOC/2AAA" + nul + "\x84" + "19002/BBB/DOC/3BBB" +
                             nul + "\x00" + "notadate" + nul + "\x01" + "-5/AAA/DOC/4AAA" + nul +
                             "\x01" + "99999999999999999999/AAA/DOC/5AAA" + nul;
    Add(seeds, t, "tree", tree);
    // The paths overlap on purpose: the third entry, 19000/AAA/DOC, is the directory that holds
    // the first one, so the order of the entries matters to whoever builds the tree.
    Add(seeds, t, "tree_links_outside",
        std::string("\x01") + "\x03" + "19000/AAA/DOC/1AAA" + nul + "\x03" + "retr" + nul + "\x03" +
            "19000/AAA/DOC" + nul);
    // Two single bytes, six numbers of four bytes and 40 bytes of data, 66 in all. Of the numbers,
    // 10 and 30 lie inside the data and 100 goes past its end.
    std::string window = "\x02";
    window += '\x03';
    for (std::uint32_t v : {0u, 10u, 5u, 100u, 30u, 0u}) window += Word(v);
    window += std::string(40, 'd');
    Add(seeds, t, "window", window);
}

void KestaSeeds(std::vector<Seed>* seeds) {
    const char* t = "kesta_fuzz";
    const std::string nul(1, '\0');
    // Puts a zero between the parts but none after the last. The test on the address of the part,
    // beside the one for empty output, matters when the first part is empty: with the output still
    // empty at the second part, its separator would be dropped and every later field would move up
    // by one.
    auto join = [&](std::initializer_list<std::string> parts) {
        std::string out;
        for (const std::string& p : parts)
            out += (out.empty() && &p == parts.begin() ? "" : nul) + p;
        return out;
    };
    Add(seeds, t, "name", "\x00" + join({"AAA", "DOC", "1AAA", "node1"}));
    Add(seeds, t, "name_pattern", "\x00" + join({"AAA", "RES", "1A*", "archive.node-2"}));
    Add(seeds, t, "name_climbs", "\x00" + join({"..", "DOC", "../../x", ".hidden"}));
    Add(seeds, t, "name_reserved", "\x00" + join({"AAA", "DOC", ".old", "node/1"}));
    // Ten parts, as in the next seed: a name, eight directory entries and the data. Unused entries
    // are left empty rather than omitted, so that the data stays in the tenth place. The number in
    // 2BBB.99999999999 doesn't fit 32 bits, and 1AAA.x has no number at all.
    Add(seeds, t, "directory_versions",
        "\x01" + join({"1AAA", "1AAA.1", "1AAA.2", "1AAA.x", ".tmp.1AAA.00ff", "2BBB.99999999999",
                       "link.3@", "", "", "the new version of 1AAA"}));
    Add(seeds, t, "directory_every_object",
        "\x01" + join({"2BBB", "2BBB.1", "", "", "", "", "", "", "", "data"}));
    // The numbers 3 and 10 describe a stretch that ends at 13, inside the twenty bytes. The next
    // seed starts at 50 with only ten bytes behind it.
    std::string window = "\x02";
    window += Word(3) + Word(10) + "0123456789abcdefghij";
    Add(seeds, t, "window", window);
    Add(seeds, t, "window_past_end", "\x02" + Word(50) + Word(10) + "0123456789");
    // Six parts in both settings seeds. The first is empty here, so the byte after the mode is
    // already a separator.
    Add(seeds, t, "settings",
        "\x03" + join({"", "0", "30", "1", "3", "store=6/12,retrieve=empty"}));
    Add(seeds, t, "settings_refused",
        "\x03" + join({"relative/root", "x", "-7", "", "9", "bogus"}));
}

void LoaderSeeds(std::vector<Seed>* seeds) {
    const char* t = "zelload_fuzz";
    // Four field names, in the order in which a record gives their values, one to a line. A full
    // record has three lines more: a file and two numbers. In a pair of records the second starts
    // where the first stops, 0 + 1048576 = 1048576.
    const std::string head =
        "FIELD NAMES BEGIN:\nobj_name\nsequence\nagid\nappl_id\nFIELD NAMES END:\n";
    Add(seeds, t, "index",
        "\x00" + head +
            "AAA1\n1\n5000\nD\n/tmp/seg.dat\n0\n1048576\nAAA1\n2\n5000\nD\n/tmp/seg.dat\n"
            "1048576\n200\n");
    Add(seeds, t, "index_bad_numbers",
        "\x00" + head + "AAA1\n1x\n5000\nD\nf\n-5\n99999999999999999999\n");
    Add(seeds, t, "index_cut_short", "\x00" + head + "AAA1\n1\n5000\n");
    Add(seeds, t, "index_no_header",
        "\x00"
        "obj_name\n");
    const std::string nul(1, '\0');
    // The arguments are separated by zeros, with none after the last. The "" after -p adds no
    // bytes, but it leaves two zeros side by side, and these make an empty argument; dropping one
    // would turn -P into the value of -p.
    Add(seeds, t, "command_line",
        "\x01"
        "-h" +
            nul + "ARCHIVE" + nul + "-f" + nul + "-n" + nul + "-v" + nul + "-a" + nul +
            "System Migration DB Table" + nul + "-g" + nul + "System Migration" + nul + "-u" + nul +
            "admin" + nul + "-p" + nul + "" + nul + "-P" + nul + "0123456789abcdef" + nul +
            "/tmp/seg.dat");
    // The list ends right after an option, so a parser that fetches the next argument as its value
    // must first check that there is one.
    Add(seeds, t, "command_line_missing_value",
        "\x01"
        "-h" +
            nul + "-a");
}

// A file of the line-data fixtures of the content tests.
std::string Fixture(const std::string& name) {
    // ZEL_SOURCE_DIR has to be a string literal, as it is joined to the path by standing next to
    // it. Binary mode keeps line ends and zero bytes as stored. A file that can't be opened gives
    // an empty string and no error, so the seed is still made, without that text.
    std::ifstream in(std::string(ZEL_SOURCE_DIR "/tests/data/linedata/") + name, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Eight bytes, high half first, so the whole is in the same order as Word. Long(1700000000) is
// four zeros and then 65 53 F1 00.
std::string Long(std::uint64_t v) {
    return Word(static_cast<std::uint32_t>(v >> 32)) + Word(static_cast<std::uint32_t>(v));
}

// The first byte, 0 to 7, says which kind of text follows and so how the rest is laid out. A zero
// byte in front or in the middle is built with an explicit count or length, because a plain
// literal would stop there.
void TextSeeds(std::vector<Seed>* seeds) {
    const char* t = "zeltexts_fuzz";
    const std::string nul(1, '\0');
    Add(seeds, t, "pages", std::string(1, '\0') + "1-3,7-7");
    // A start below 1, a reversed range and an end of 2147483648, which is one more than a signed
    // 32-bit number holds.
    Add(seeds, t, "pages_refused", std::string(1, '\0') + "0-2,5,9-3,2147483647-2147483648");
    Add(seeds, t, "pages_reversed", std::string(1, '\0') + "8-7");
    struct Search {
        const char* name;
        char type;
        const char* parms;
        const char* document;
        const char* term;
    };
    const Search searches[] = {
        {"search_fixedview", 0, "fixedview.parms", "fixedview.txt", "abc"},
        {"search_ansi", 0, "ansi_ascii.parms", "ansi_ascii.txt", "PAGE"},
        {"search_stream", 1, "stream_crlf.parms", "stream_crlf.txt", "line"},
        {"search_machine", 0, "machine_V.parms", "machine_V.bin", "\xc1"},
        {"search_cp037", 0, "ansi_cp037_F133.parms", "ansi_cp037_F133.bin", "TOTAL"},
    };
    // Layout: 1, the type, three fixed bytes, the parameter file, a zero, the term, a zero and the
    // document. The parameters and the term must hold no zero byte, or the fields after them would
    // shift; the document comes last and may hold any.
    for (const Search& s : searches) {
        std::string seed = "\x01";
        seed += static_cast<char>(s.type);
        seed += std::string("\x00\x01\x00", 3);
        // At most 6000 bytes of the document are kept, which bounds the seed. A shorter or empty
        // file is taken whole, since a substring from position 0 is valid even then.
        seed += Fixture(s.parms) + nul + s.term + nul + Fixture(s.document).substr(0, 6000);
        Add(seeds, t, s.name, seed);
    }
    Add(seeds, t, "table_cp037",
        std::string("\x02\x00", 2) + Fixture("cp037_table.txt").substr(0, 3000) + nul +
            "\xc1\xc2\xc3\x40\xf1\xf2\x25\xc4\xc5\x25");
    Add(seeds, t, "table_short_tokens",
        std::string("\x02\x01", 2) + "001 4\n002 C1 -> 4\n\t\t 1 2 3 4" + nul + "ab\x25");
    Add(seeds, t, "comp_small",
        "\x03"
        "Z" +
            Word(150));
    // Only the size is large: the seed itself is six bytes, the mode, a letter and the number,
    // with no data behind them.
    Add(seeds, t, "comp_large",
        "\x03"
        "O" +
            Word(400000000));
    Add(seeds, t, "rd_strings", std::string("\x04\x00\x05", 3) + "enu");
    Add(seeds, t, "rd_strings_climb", std::string("\x04\x00\x05", 3) + "../..");
    // Repeat, day, hour, minute, start, end, now, window, minutes.
    Add(seeds, t, "schedule_weekly",
        "\x05" + Word(0x11) + Word(3) + Word(8) + Word(30) + Long(19000) + Long(0) +
            Long(1700000000) + Word(24) + Word(600));
    // Each field at its upper end: day 31, 23:59, and the largest signed 32-bit number twice. In
    // days and seconds the dates meet exactly: 2932897 * 86400 = 253402300800, one second after
    // the time given as now.
    Add(seeds, t, "schedule_monthly_edge",
        "\x05" + Word(0x22) + Word(31) + Word(23) + Word(59) + Long(2932897) + Long(2932897) +
            Long(253402300799LL) + Word(0x7fffffff) + Word(0x7fffffff));
    // Read as signed numbers, the day and the hour are -1, the start is -1, and the end, the time
    // and the window are the lowest values of their widths, which overflow when negated.
    Add(seeds, t, "schedule_negative",
        "\x05" + Word(0x4) + Word(0xffffffff) + Word(0xffffffff) + Word(0) + Long(~0ULL) +
            Long(0x8000000000000000ULL) + Long(0x8000000000000000ULL) + Word(0x80000000) + Word(0));
    // The file's text, the section, the key and the new value, with zeros between them and none at
    // the end. The key is already there with 1445, so this one replaces a value; the next seed has
    // an empty text and must make the section too.
    Add(seeds, t, "profile",
        "\x06"
        "[CFG]\r\nZEL_DB_ENGINE=ORVEX\r\n; a comment\r\n[@SRV@_ARCHIVE]\r\nPORT=1445\r\n" +
            nul + "@SRV@_ARCHIVE" + nul + "PORT" + nul + "1446");
    Add(seeds, t, "profile_new_section", "\x06" + nul + "NEW" + nul + "KEY" + nul + "value.1");
    // Record searches: kind (fixed, delimited, counted), flags (carriage
    // control 1, table reference 2, case-sensitive 4), the fixed length - 1,
    // the delimiter, the term's length in units, the term, the line data.
    const auto utf16 = [](const std::string& ascii) {
        // Each character becomes one 16-bit unit, which is right for ASCII only: where char is
        // signed, a byte above 7F would be extended to FFxx. The bytes are then copied in the
        // host's order, so "TOTAL" gives ten bytes.
        std::u16string units(ascii.begin(), ascii.end());
        return std::string(reinterpret_cast<const char*>(units.data()), 2 * units.size());
    };
    const auto records = [&](char kind, char flags, char fixed, const std::string& term,
                             const std::string& data) {
        // The term's size is taken before it is widened, so it counts units and not bytes: 5 for
        // "TOTAL". It has one byte to fit in, which limits a term to 255 units.
        return std::string{
                   '\x07', kind, flags, fixed, '\x00', '\x0a', static_cast<char>(term.size())} +
               utf16(term) + data;
    };
    // The 9 means a length of 10, the number of units in " PAGE    1". Flag 4 asks for the exact
    // case; the next seed has flag 1 instead, with the term in capitals and the data in small
    // letters.
    Add(seeds, t, "records_fixed", records(0, 4, 9, "TOTAL", utf16(" PAGE    1 TOTAL     9")));
    Add(seeds, t, "records_fixed_any_case",
        records(0, 1, 9, "TOTAL", utf16("1page    1 total     9")));
    // Flags 5 are 1 and 4 together. After the second line come a zero unit and a last line that no
    // delimiter ends, so the reader has to stop at the end of the data.
    Add(seeds, t, "records_delimited",
        records(1, 5, 0, "line", utf16(" first line\n second line\n" + nul + "no end")));
    // Widened first, because the count in front of it is in bytes: ten units make 20, written as
    // 00 14. The second count, 7F 00, promises 32512 bytes where only three follow.
    const std::string line = utf16(" one\x01TOTAL");
    Add(seeds, t, "records_counted",
        records(2, 7, 0, "TOTAL",
                std::string{'\x00', static_cast<char>(line.size())} + line +
                    std::string{'\x7f', '\x00'} + "cut"));
}

// Windows of the stored document: the handle's offset, length, compressed
// part and type, the extra offset and length, data type and transfer type.
void WindowSeeds(std::vector<Seed>* seeds) {
    struct Window {
        const char* name;
        std::uint32_t doc_off, doc_len, comp_off, comp_len;
        char comp_type;
        std::uint32_t extra, length;
        char data_type, transfer;
    };
    // The handle's numbers needn't agree with the document. In offset_wraps, FFFFFFF0 + 20 (hex)
    // is 10 in 32 bits, so a sum checked only after the addition looks like a small offset. In
    // past_the_end the part would stop at 4290, beyond the 4000 that the first window asks for.
    const Window windows[] = {
        {"whole", 0, 4000, 0, 0, 'N', 0, 0, 'T', 'N'},
        {"inside", 100, 300, 0, 0, 'N', 10, 120, 'T', 'N'},
        {"past_the_end", 3990, 300, 0, 0, 'N', 0, 0, 'T', 'N'},
        {"offset_wraps", 0xFFFFFFF0u, 100, 0, 0, 'N', 0x20, 50, 'T', 'N'},
        {"deflated_for_transfer", 0, 2000, 0, 0, 'N', 0, 0, 'T', 'O'},
        {"claims_compressed", 0, 400, 16, 200, 'O', 0, 0, 'T', 'N'},
        {"lzw_claimed", 0, 400, 0, 300, 'L', 5, 0, 'T', 'L'},
        {"other_data_type", 0, 400, 0, 0, 'N', 0, 0, 'A', 'N'},
    };
    // Every window seed is 28 bytes: four numbers, the compression type, two numbers, the two type
    // letters and a last byte.
    for (const Window& w : windows) {
        std::string seed = Word(w.doc_off) + Word(w.doc_len) + Word(w.comp_off) + Word(w.comp_len);
        seed += w.comp_type;
        seed += Word(w.extra) + Word(w.length);
        seed += w.data_type;
        seed += w.transfer;
        seed += 'x';
        Add(seeds, "zelcssm_docget_fuzz", w.name, seed);
    }
}

}  // namespace

// The stored bytes of a print run (zelcssm_print_fuzz): a large object's
// descriptor is one of the large-object reader's seeds, less its piece-size
// byte, as the loader writes it at the head of the object's first segment.
std::string Descriptor(const std::string& name) {
    std::ifstream in(std::string(ZEL_SOURCE_DIR "/fuzz/corpus/zelcs_lodesc_fuzz/") + name,
                     std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    const std::string all = bytes.str();
    // The empty case is tested first because substr(1) on an empty string throws; a corpus file
    // that can't be read thus gives an empty descriptor.
    return all.empty() ? all : all.substr(1);
}

// Two bytes, high one first: 300 is 01 2C. Bits above the sixteenth are dropped, so a length must
// stay below 65536.
std::string Half(std::uint32_t v) {
    return std::string{static_cast<char>(v >> 8), static_cast<char>(v)};
}

// The bytes in pieces of at most `most` bytes, each after its length.
std::string Pieces(const std::string& bytes, std::size_t most) {
    std::string out;
    for (std::size_t at = 0; at < bytes.size(); at += most) {
        const std::string piece = bytes.substr(at, most);
        out += static_cast<char>(piece.size());
        out += piece;
    }
    return out;
}

// Repeats a line with the page's number and cuts the text to exactly `size` bytes, in the middle
// of a line if need be, since the headers state these lengths. The number tells the documents of
// one run apart in the output.
std::string Page(int n, std::size_t size) {
    std::string text;
    while (text.size() < size) text += "Page " + std::to_string(n) + " line of a printed report\n";
    return text.substr(0, size);
}

void PrintSeeds(std::vector<Seed>* seeds) {
    const char* t = "zelcssm_print_fuzz";
    const std::string end(1, '\0');  // a piece of length 0: the end of a document
    const std::string whole = Descriptor("every_part_whole");
    const std::string first_only = Descriptor("first_offset_only");
    // Two plain documents in one file: the first of known length, the
    // second ended by the engine; the second is held until the first is done.
    Add(seeds, t, "plain_two_in_one_file",
        std::string{'\x01', '\x00'} + Half(0) + Half(300) + Half(0) + Half(0) +
            std::string{'\x00', '\x01'} + Pieces(Page(1, 300), 64) + Pieces(Page(2, 180), 100) +
            end);
    // A large object alone: its descriptor in small pieces, then its data.
    const auto large = [&](const std::string& descriptor, std::size_t piece) {
        // The two lengths are where the data starts, right after the descriptor, and where it
        // stops, 400 bytes on; 400 must match the page appended below. Descriptor and data are cut
        // as one string, so a piece may hold the end of one and the start of the other.
        return std::string{'\x08', '\x01'} + Half(static_cast<std::uint32_t>(descriptor.size())) +
               Half(static_cast<std::uint32_t>(descriptor.size() + 400)) + std::string{'\x00'} +
               Pieces(descriptor + Page(1, 400), piece);
    };
    // With pieces of one byte the descriptor arrives in as many steps as it has bytes, so the
    // reader must collect it before it can use any of it. Pieces of 7 split it at other places.
    Add(seeds, t, "large_descriptor_bytewise", large(whole, 1));
    Add(seeds, t, "large_descriptor_in_pieces", large(whole, 7));
    Add(seeds, t, "large_first_offset_only", large(first_only, 64));
    // A plain document, a large object and another plain document in one
    // file, the headers out of order, the last written straight to it.
    Add(seeds, t, "large_between_plain",
        std::string{'\x02', '\x42'} + Half(0) + Half(120) +
            Half(static_cast<std::uint32_t>(whole.size())) +
            Half(static_cast<std::uint32_t>(whole.size() + 200)) + Half(0) + Half(90) +
            std::string{'\x01', '\x00', '\x02'} + Pieces(whole + Page(2, 200), 50) +
            Pieces(Page(1, 120), 40) + Pieces(Page(3, 90), 90));
    // A node that serves whole stored data: lengths say nothing, the null
    // piece ends each document.
    Add(seeds, t, "whole_data_node",
        std::string{'\x05', '\x00'} + Half(0) + Half(0) + Half(0) + Half(0) +
            std::string{'\x00', '\x01'} + Pieces(Page(1, 250), 128) + end +
            Pieces(Page(2, 70), 128) + end);
    // No header but one for a document the run does not have, then data.
    Add(seeds, t, "header_past_the_last",
        std::string{'\x30', '\x00'} + Half(0) + Half(50) + Pieces(Page(1, 50), 50));
}

// A folder's field settings (zelfol_flds_fuzz), as a client sends them
// with a folder add: per field the type and qualifier indices, the orders
// and masks, limits, places, wildcard, date settings and formats, and the
// two defaults.
struct FolderField {
    // The type also decides how the defaults are written: 0, 5 and 6 are texts, and the others, 7
    // among them, take eight bytes.
    int type;  // index into "SBINDTAX"
    int qual;  // index into "CDTZ "
    std::uint64_t min_int, max_int;
    double min_float, max_float;
    std::uint16_t places;
    const char* date_fmt;
    std::string def1, def2;  // texts, or eight bytes
};

// Copies the bits of the double into an integer, which C++ permits through memcpy but not through
// a cast pointer, and writes them high byte first: 12.5 is 40 29 and six zeros.
std::string Real(double d) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &d, sizeof bits);
    return Long(bits);
}

// The fields have no tags, so their order and widths are the format: one added or left out here
// shifts all that follow, in this field and in the next ones. Values that don't vary between the
// seeds are written as constants.
std::string FolderFieldBytes(const FolderField& f) {
    std::string out;
    out += static_cast<char>(f.type);
    out += static_cast<char>(f.qual);
    out += Half(1) + Half(2) + Half(0) + "A" + Half(0x7) + Half(0x3f) + Half(1);
    out += Long(f.min_int) + Long(f.max_int) + Real(f.min_float) + Real(f.max_float);
    out += Half(f.places);
    out += "Y";
    out += "T";
    out += Long(static_cast<std::uint64_t>(-30));
    const std::string fmt = f.date_fmt;
    // The date format goes out twice, each time after its own length byte; an empty format is a
    // single zero.
    out += static_cast<char>(fmt.size()) + fmt;
    out += static_cast<char>(fmt.size()) + fmt;
    // A text default has a length byte in front and may be up to 255 long. A numeric one has none,
    // so def1 and def2 must then be exactly eight bytes, as Long and Real make them.
    const bool text = f.type == 0 || f.type == 5 || f.type == 6;
    for (const std::string& d : {f.def1, f.def2}) out += text ? static_cast<char>(d.size()) + d : d;
    return out;
}

void FolderSeeds(std::vector<Seed>* seeds) {
    const char* t = "zelfol_flds_fuzz";
    // The first byte is the number of fields less one, so five fields give 4. The list must not be
    // empty, or the byte would become FF with no field after it.
    const auto folder = [](std::initializer_list<FolderField> fields) {
        std::string out(1, static_cast<char>(fields.size() - 1));
        for (const FolderField& f : fields) out += FolderFieldBytes(f);
        return out;
    };
    const FolderField name{0, 4, 0, 0, 0, 0, 0, "", "Smith%", "Z"};
    const std::string from = Long(1700000000), to = Long(1700086400);
    // The two defaults are 86400 seconds apart, exactly one day, and both lie under the upper
    // limit.
    const FolderField date{1, 0, 0, 4102444800ULL, 0, 0, 0, "%m/%d/%Y", from, to};
    const std::uint64_t minus_five = static_cast<std::uint64_t>(-5);
    // Negative numbers travel as two's complement: the lower limit is -5, and the second default,
    // all bits set, is -1 and so within the limits.
    const FolderField count{2, 4, minus_five, 100000, 0, 0, 0, "", Long(7), Long(~0ULL)};
    const FolderField small{3, 1, 0, 366, 0, 0, 0, "%Y-%m-%d", Long(12), Long(300)};
    // -0.125 has three decimals where the field has two places, so it can't be stored without
    // rounding.
    const FolderField amount{4, 4, 0, 0, -1e6, 1e6, 2, "", Real(12.5), Real(-0.125)};
    Add(seeds, t, "every_type", folder({name, date, count, small, amount}));
    std::string rewrite = folder({name, date, count, small, amount});
    // Sets a bit that the count doesn't use: 4 becomes 12, and the low three bits still say five
    // fields. The rest of the seed is the same as in every_type.
    rewrite[0] = static_cast<char>(rewrite[0] | 0x8);
    Add(seeds, t, "every_type_rewritten", rewrite);
    // 255 characters are the most a length byte can state. The second field has the empty default
    // first, which is just a zero byte.
    Add(seeds, t, "text_defaults_long",
        folder({FolderField{5, 4, 0, 0, 0, 0, 0, "", std::string(255, 'x'), ""},
                FolderField{6, 4, 0, 0, 0, 0, 0, "", "", "anything goes"}}));
    // Many places, a default that will not fit its column, and limits past
    // the field's width.
    Add(seeds, t, "decimal_places_past_a_double",
        folder({FolderField{4, 4, 0, 0, 0, 1, 40, "", Real(1.0 / 3), Real(2.5)}}));
    Add(seeds, t, "decimal_default_too_wide",
        folder({FolderField{4, 4, 0, 0, 0, 0, 31, "", Real(1e300), Real(0)}}));
    // Both limits lie outside a signed 16-bit number, and 70000 is too large for an unsigned one
    // as well, while the defaults 1 and 2 would fit.
    Add(seeds, t, "small_limits_past_16_bits",
        folder({FolderField{3, 4, static_cast<std::uint64_t>(-100000), 70000, 0, 0, 0, "", Long(1),
                            Long(2)}}));
    Add(seeds, t, "no_such_type",
        folder({FolderField{7, 2, 1, 2, 3, 4, 5, "%d", Long(9), Long(9)}}));
}

// The groups share nothing but the vector and only append to it, so one can be added or moved
// without touching the others. The text and print groups also read files from the source tree
// while they run.
void AddTextSeeds(std::vector<Seed>* seeds) {
    WindowSeeds(seeds);
    TextSeeds(seeds);
    LoaderSeeds(seeds);
    KestaSeeds(seeds);
    CacheSeeds(seeds);
    NameSeeds(seeds);
    DriverSeeds(seeds);
    PrintSeeds(seeds);
    FolderSeeds(seeds);
}

}  // namespace seeds
