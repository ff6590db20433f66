// bench-links: content
// The line-data view engine against its raw baselines in the same run.
//
// Opening (ClvInitDoc, which scans the whole document once) over a 50 MB
// document of 133-byte EBCDIC records with ANSI carriage control, read from a
// file through stdio: by tables against reading the file in 64 KiB blocks and
// translating every byte through a 256-byte table; by converters against
// ICU alone converting the same blocks (two open converters, to UTF-16 and on
// to 850). The page index's size is shown as a counter.
//
// Loading random pages (ClvSetPage) against pread of the same byte range and
// translating it through the table.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unicode/ucnv.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "content/zelclv.h"

namespace {

// A page is 60 records of 133 bytes, 7,980 bytes; SetPageBaseline sizes its block by that product.
// DataFile rounds kBytes down to whole records: 52,428,800 / 133 gives 394,201 records, so the
// file has 52,428,733 bytes.
constexpr int32_t kRecord = 133;
constexpr int32_t kLinesPerPage = 60;
constexpr size_t kBytes = 50u << 20;
constexpr size_t kBlock = 64 << 10;

// Both code pages use one byte per character, so the output is exactly as long as the input. It
// leaves no room for a terminator, which ICU reports as a warning and not as an error.
std::string Ebcdic(const std::string& ascii) {
    std::string out(ascii.size(), '\0');
    UErrorCode err = U_ZERO_ERROR;
    ucnv_convert("cp037", "ISO-8859-1", out.data(), static_cast<int32_t>(out.size()), ascii.data(),
                 static_cast<int32_t>(ascii.size()), &err);
    return out;
}

// The document, written once into the build tree.
const std::string& DataFile() {
    static const std::string path = [] {
        const std::string dir = ZEL_BUILD_TREE "/testtmp";
        // The result is not looked at: a directory that already exists is the usual case, and if
        // it could not be made the fopen below fails and aborts.
        mkdir(dir.c_str(), 0700);
        std::string file = dir + "/clv_bench_F133.bin";
        struct stat st;
        const size_t records = kBytes / kRecord;
        // A file of the full length is reused, and one cut short by an interrupted run is written
        // again. Only the length is compared, so after a change to the record text the old file
        // has to be deleted by hand.
        if (stat(file.c_str(), &st) == 0 && static_cast<size_t>(st.st_size) == records * kRecord) {
            return file;
        }
        FILE* f = fopen(file.c_str(), "wb");
        if (f == nullptr) std::abort();
        for (size_t i = 0; i < records; ++i) {
            char ascii[kRecord + 1];
            snprintf(ascii, sizeof ascii, "%cLINE %08zu OF THE MONTHLY ACCOUNT STATEMENT %-80s",
                     i % kLinesPerPage == 0 ? '1' : ' ', i, "AMOUNT 1,234.56 DUE");
            const std::string record = Ebcdic(std::string(ascii, kRecord));
            fwrite(record.data(), 1, record.size(), f);
        }
        fclose(f);
        return file;
    }();
    return path;
}

// Calling this ahead of a timing loop also makes DataFile write the document there, so its
// creation is not measured. Returns 0 if the file cannot be examined.
size_t FileSize() {
    struct stat st;
    return stat(DataFile().c_str(), &st) == 0 ? static_cast<size_t>(st.st_size) : 0;
}

// Started on the first call and kept until the process ends. The variable is set first so that it
// is in the environment when KovICU_Startup runs.
KovIcuStartup* Icu() {
    static KovIcuStartup* startup = [] {
        setenv("VTLOCPATH", ZEL_BUILD_TREE "/locale", 1);
        KovIcuStartup* s = nullptr;
        if (KovICU_Startup(&s, nullptr) != 0) std::abort();
        return s;
    }();
    return startup;
}

// Returns nonzero for success. 'S' seeks from the start of the file, 'G' reports the position, and
// 'R' stores the count of bytes read. A short read at the end of the file still succeeds, because
// only a stream error counts as failure; other operations succeed without touching the result.
int FileCallback(ClvDocDesc* doc, char operation, int64_t number, int64_t* result, char* buffer) {
    FILE* file = static_cast<FILE*>(doc->source);
    switch (operation) {
        case 'S':
            return fseeko(file, number, SEEK_SET) == 0;
        case 'G':
            *result = ftello(file);
            return *result >= 0;
        case 'R':
            *result = static_cast<int64_t>(fread(buffer, 1, static_cast<size_t>(number), file));
            return !ferror(file);
        default:
            return 1;
    }
}

int NoTables(int32_t, const ClvTableLine**, int32_t*) {
    return 0;
}

// Must agree with what DataFile writes: fixed records of kRecord bytes in code page 37, with a
// carriage control character in front. The caller still has to set source, which FileCallback
// casts to a FILE*.
ClvDocDesc Description() {
    ClvDocDesc desc{};
    desc.record_format = 'F';
    desc.record_length = kRecord;
    desc.carriage_control = 'A';
    desc.code_page = 37;
    desc.print_mode = 'N';
    desc.log_view.overstrike = 'S';
    desc.log_view.display_count = -1;
    return desc;
}

// setvbuf is only allowed before the first read or seek on the stream, so it follows fopen
// directly.
FILE* OpenData() {
    FILE* file = fopen(DataFile().c_str(), "rb");
    if (file == nullptr) std::abort();
    setvbuf(file, nullptr, _IOFBF, BUFSIZ);
    return file;
}

void Open(benchmark::State& state, bool converters) {
    const size_t size = FileSize();
    ClvContext* context = nullptr;
    // Icu() is evaluated for the converter run only, so the table run does not pay for the
    // startup.
    ClvInit(&context, FileCallback, NoTables, nullptr, nullptr, 0, 0, 850, converters,
            converters ? Icu() : nullptr);
    ClvDocDesc desc = Description();
    size_t index_bytes = 0;
    int32_t pages = 0;
    for (auto _ : state) {
        FILE* file = OpenData();
        // Set before ClvInitDoc, whose scan already reads through FileCallback.
        desc.source = file;
        ClvDocView* view = ClvInitDoc(context, &desc, 0, nullptr, nullptr);
        pages = view->page_count;
        // Taken before ClvTermDoc ends the view. Capacity and not size, so the counter shows the
        // memory allocated.
        index_bytes = view->page_offsets.capacity() * sizeof(int64_t);
        ClvTermDoc(view);
        fclose(file);
    }
    ClvTerm(context);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
    state.counters["pages"] = pages;
    state.counters["index_bytes"] = static_cast<double>(index_bytes);
}

void TableBaseline(benchmark::State& state) {
    const size_t size = FileSize();
    std::vector<char> block(kBlock), out(kBlock);
    for (auto _ : state) {
        const int fd = open(DataFile().c_str(), O_RDONLY);
        ssize_t got;
        // With full reads this takes 800 turns, the last one of 65,469 bytes, so the loop below
        // runs to got and not to the block size.
        while ((got = read(fd, block.data(), block.size())) > 0) {
            for (ssize_t i = 0; i < got; ++i) {
                out[i] = static_cast<char>(
                    DefaultEbcdicToAsciiTable[static_cast<unsigned char>(block[i])]);
            }
            // Nobody reads the translated bytes; handing out their address keeps the compiler from
            // dropping the loop.
            benchmark::DoNotOptimize(out.data());
        }
        close(fd);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

void IcuBaseline(benchmark::State& state) {
    const size_t size = FileSize();
    UErrorCode err = U_ZERO_ERROR;
    UConverter* from = ucnv_open("cp037", &err);
    UConverter* to = ucnv_open("cp850", &err);
    std::vector<char> block(kBlock), out(kBlock * 2);
    // One unit per input byte is enough, since cp037 maps each byte to a single UTF-16 unit. For
    // the same reason a block boundary cannot split a character, and each block can be converted
    // on its own.
    std::vector<UChar> pivot(kBlock);
    for (auto _ : state) {
        const int fd = open(DataFile().c_str(), O_RDONLY);
        ssize_t got;
        while ((got = read(fd, block.data(), block.size())) > 0) {
            // ICU calls return at once when they are given a failed status, so an error left by
            // one block would turn the remaining ones into empty work.
            err = U_ZERO_ERROR;
            const int32_t units =
                ucnv_toUChars(from, pivot.data(), static_cast<int32_t>(pivot.size()), block.data(),
                              static_cast<int32_t>(got), &err);
            const int32_t length = ucnv_fromUChars(to, out.data(), static_cast<int32_t>(out.size()),
                                                   pivot.data(), units, &err);
            benchmark::DoNotOptimize(length);
        }
        close(fd);
    }
    ucnv_close(from);
    ucnv_close(to);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

// Random page numbers, the same sequence for the engine and the baseline.
std::vector<int32_t> RandomPages(int32_t count) {
    // The seed is fixed and the generator's raw output is set by the C++ standard, so the sequence
    // depends only on count, which must not be 0.
    std::mt19937 random(4711);
    std::vector<int32_t> pages(4096);
    for (int32_t& page : pages) page = static_cast<int32_t>(random() % count);
    return pages;
}

// The document opened by tables, its file open behind it.
struct Opened {
    ClvContext* context = nullptr;
    FILE* file = OpenData();
    ClvDocDesc desc = Description();
    ClvDocView* view = nullptr;
    Opened() {
        ClvInit(&context, FileCallback, NoTables, nullptr, nullptr, 0, 0, 850, 0, nullptr);
        desc.source = file;
        view = ClvInitDoc(context, &desc, 0, nullptr, nullptr);
    }
    ~Opened() {
        ClvTerm(context);
        // Closed last, since the descriptor's source points to this stream.
        fclose(file);
    }
};

void SetPage(benchmark::State& state) {
    Opened opened;
    ClvDocView* view = opened.view;
    const std::vector<int32_t> pages = RandomPages(view->page_count);
    size_t i = 0;
    int64_t bytes = 0;
    for (auto _ : state) {
        const int32_t page = pages[i++ % pages.size()];
        // Gives up the page loaded in the previous turn, so the time per turn covers a release and
        // a load.
        ClvReleasePage(view);
        ClvSetPage(view, page);
        benchmark::DoNotOptimize(view->first_line);
        // Reading page + 1 for the last page too means that the index needs one entry more than
        // there are pages.
        bytes += view->page_offsets[page + 1] - view->page_offsets[page];
    }
    state.SetBytesProcessed(bytes);
}

void SetPageBaseline(benchmark::State& state) {
    std::vector<int64_t> offsets;
    std::vector<int32_t> pages;
    {
        // The engine is needed only for its offsets and page count; both are copied, and it is
        // closed again before timing starts.
        Opened opened;
        offsets = opened.view->page_offsets;
        pages = RandomPages(opened.view->page_count);
    }
    const int fd = open(DataFile().c_str(), O_RDONLY);
    // Large enough because DataFile puts a '1' in every 60th record, so no page exceeds 7,980
    // bytes. Longer pages would need a larger block.
    std::vector<char> block(kRecord * kLinesPerPage), out(block.size());
    size_t i = 0;
    int64_t bytes = 0;
    for (auto _ : state) {
        const int32_t page = pages[i++ % pages.size()];
        const int64_t length = offsets[page + 1] - offsets[page];
        // pread takes the offset itself, so each page costs a single system call without a seek.
        const ssize_t got = pread(fd, block.data(), static_cast<size_t>(length), offsets[page]);
        for (ssize_t k = 0; k < got; ++k) {
            out[k] =
                static_cast<char>(DefaultEbcdicToAsciiTable[static_cast<unsigned char>(block[k])]);
        }
        benchmark::DoNotOptimize(out.data());
        bytes += length;
    }
    close(fd);
    state.SetBytesProcessed(bytes);
}

}  // namespace

// Each engine run is registered just before its baseline, so the two stand together in the report.
// The last argument becomes the converters parameter of Open.
BENCHMARK_CAPTURE(Open, tables, false)->Unit(benchmark::kMillisecond);
BENCHMARK(TableBaseline)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Open, converters, true)->Unit(benchmark::kMillisecond);
BENCHMARK(IcuBaseline)->Unit(benchmark::kMillisecond);
BENCHMARK(SetPage);
BENCHMARK(SetPageBaseline);
