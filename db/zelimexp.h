// Segment export, import and maintenance on the database side.
//
// KovDB_SegmentImpExp moves the rows of one segment table to or from a data
// file through the driver module's utility entries (KovDBMS_Export and
// KovDBMS_Import), checks the rows moved against the segment's catalogue
// counters, creates the table around an import and drops it again when the
// import fails, and records the outcome in the system log with the
// utility's own message file attached as the message's document.
// KovDB_SegmentMaint is one segment's step of application-group
// maintenance: rewriting its catalogue row, optionally after collecting
// statistics.
//
// Storing the data file in the archive and fetching it back, deciding when
// a segment leaves the database and setting the catalogue fields (mask,
// dates) are the request layer's; it holds the group's load lock around
// these calls. The segment tables and the catalogue row themselves are
// zelseg's.

#ifndef DB_ZELIMEXP_H_
#define DB_ZELIMEXP_H_

#include <cstdint>
#include <cstdio>

#include "db/zelseg.h"

// Directions of KovDB_SegmentImpExp.
inline constexpr int kKovSegExport = 0;
inline constexpr int kKovSegImport = 1;         // the catalogue row exists
inline constexpr int kKovSegImportNewRow = -1;  // the table exists; the row is added

// Modes of KovDB_SegmentMaint.
inline constexpr int kKovSegMaintStats = 2;    // statistics, then the row
inline constexpr int kKovSegMaintRewrite = 4;  // the row only

// Format flag exchanged with the driver: 0 is the "VORL" exchange format.
inline constexpr std::int32_t kKovSegFormatVorl = 0;

// Moves a segment table's rows between the database and `data_file`.
// Export (direction 0) leaves the table and its catalogue row alone and
// sets mask bit 8 in the record when the file is in the exchange format;
// the caller then marks the segment exported. Import (direction above 0)
// creates the table, fills it, adds its indexes and statistics and
// rewrites the catalogue row from the record; below 0 it fills an existing
// table and adds the catalogue row. Rows moved must equal ins_rows minus
// del_rows of the record, else the result is kKovCSFailed and an import's table is
// dropped again. When an export finds the counters differ from what the
// table holds, it recounts the table: a catalogue that fell behind its
// table is mended in the record (ins_rows) and the export goes on. Every
// step commits on its own. 0, kKovCSFailed, or the failure of a table step.
int KovDB_SegmentImpExp(KovServer* server, KovApplGroup* group, std::uint16_t index_count,
                        const KovApplGroupIndex* indexes, KovSegment* segment,
                        const char* data_file, int direction);

// Mask 4 rewrites the catalogue row from the record and commits; otherwise
// mask 2 collects statistics (committed) and then rewrites the row, left
// for the caller to commit. Any other mask does nothing (0).
int KovDB_SegmentMaint(KovServer* server, KovApplGroup* group, KovSegment* segment, int mask);

// The state of the reader that hands a message file to the system log.
struct KovDBMsgFileReader {
    std::FILE* file;  // open while being read, else null
    char path[1025];
    char buffer[4096];
};

// The data callback of a system-log message carrying a message file. The
// callback data is a KovDBMsgFileReader; the file is opened on the first
// call; each call hands out the next piece of up to 4,096 bytes; at the end
// the file is closed and null with length 0 is handed out, and so on every
// later call (the reader does not start over). A file that cannot be
// opened gives null and 0 at once. Always returns -1.
int KovDBP_MsgFunc(void* state, char** data, std::uint32_t* length);

// The name of a format flag: "VORL" for 0, else "UNK".
const char* KovDBP_Format(std::int32_t flag);

#endif  // DB_ZELIMEXP_H_
