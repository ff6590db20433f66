// Segment export, import and maintenance: the utility calls of the driver
// module around a segment table, the row-count checks, the table steps
// around an import, the system-log messages with the utility's message
// file attached, and the per-segment maintenance step.
//
// The caller's unit of work does not span the utility call: each step is
// committed or rolled back as soon as it is done, so that a refused import
// is rolled back before its table is dropped, and a finished export is not
// held open while the file goes to the archive. The message file is a
// private temporary file that lives only during one call.

#include "db/zelimexp.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/zelpriv.h"
#include "platform/zelsettings.h"
#include "platform/zelutils.h"
#include "wire/zelcs_results.h"

namespace {

constexpr const char* kFile = KovDBP_BaseName(__FILE__);
constexpr const char* kImpExpName = "KovDB_SegmentImpExp";
constexpr const char* kMaintName = "KovDB_SegmentMaint";

const int kMsgDbError = KovMSGS_IndexOf(13);
const int kMsgDbInfo = KovMSGS_IndexOf(14);
const int kMsgNoStat = KovMSGS_IndexOf(116);

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    std::va_list again;
    va_copy(again, args);
    int n = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string out(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
    if (n > 0) std::vsnprintf(out.data(), out.size() + 1, format, again);
    va_end(again);
    return out;
}

bool IsSystemLog(const KovApplGroup* group) {
    return group && std::strcmp(group->name, "System Log") == 0;
}

// Rows the catalogue says the table holds.
std::int32_t ExpectedRows(const KovSegment& segment) {
    return static_cast<std::int32_t>(segment.ins_rows - segment.del_rows);
}

// ZEL_DB_IMPORT: a non-zero number words imports as loads.
bool ImportWordedAsLoad(const KovServer* server) {
    return KovSET_CfgLong(kKovSetDbImport, server->conn.cfg) != 0;
}

// The utility's message file of one call: a private temporary file named
// after the segment table, made empty before the utility writes to it and
// removed when the call ends. When the name cannot be made ours (something
// not of ours lies there) the utility gets no message file at all.
class MessageFile {
  public:
    explicit MessageFile(const char* table) {
        if (KovPRIV_CreateTmpFileName(path_, sizeof path_, table, nullptr) == nullptr) return;
        int fd = KovPRIV_CreatePrivateFile(path_);
        if (fd < 0) {
            path_[0] = '\0';
            return;
        }
        close(fd);
        made_ = true;
    }
    ~MessageFile() {
        if (made_) ZelOS_unlink(path_, nullptr);
    }
    MessageFile(const MessageFile&) = delete;
    MessageFile& operator=(const MessageFile&) = delete;

    const char* path() const { return path_; }
    // Worth attaching: it exists and the utility wrote something.
    bool HasText() const {
        struct stat st;
        return made_ && ::stat(path_, &st) == 0 && st.st_size > 0;
    }

  private:
    char path_[1025] = {};
    bool made_ = false;
};

// Posts a system-log message of this unit: without an application, with the
// document kind "N", and with the message file as its document when the
// utility wrote any. The connection's callback user data points at the
// reader only while the message is posted.
template <typename... Values>
int PostWithFile(KovServer* server, const MessageFile& messages, int index, Values... values) {
    KovMsgField fields[kKovMsgMaxFields] = {};
    int n = 0;
    (KovMsgP_Put(fields, &n, values), ...);
    if (!server || !messages.HasText())
        return KovDBP_PostFieldsData(server, index, n, fields, 'N', nullptr);
    KovDBMsgFileReader reader{};
    std::snprintf(reader.path, sizeof reader.path, "%s", messages.path());
    void* saved = server->row_user_data;
    server->row_user_data = &reader;
    int rc = KovDBP_PostFieldsData(server, index, n, fields, 'N', KovDBP_MsgFunc);
    server->row_user_data = saved;
    if (reader.file) std::fclose(reader.file);
    return rc;
}

int Import(KovServer* server, KovDBContext* ctx, KovApplGroup* group, std::uint16_t index_count,
           const KovApplGroupIndex* indexes, KovSegment* seg, const char* data_file,
           int direction) {
    if (KovDBP_SegTraceOn(kKovTraceInfo)) {
        KovTRACE_Function = kImpExpName;
        KovTRACE_PInfo("Importing segment table (ag[%d, %s], table=%s, file=%s) by user %s",
                       group->agid, group->name, seg->table_name, data_file,
                       KovDBP_SegTraceUser(server));
    }
    MessageFile messages(seg->table_name);

    if (direction > 0) {
        // A new segment's table, as KovDB_SegmentAdd makes it ("changed"
        // set), without its indexes: they are built once the rows are in.
        int rc = KovDBP_SegmentAdd(server, group, nullptr, index_count, indexes, 0, nullptr, 1, seg,
                                   kKovSegActCreate);
        if (rc != 0) return rc;
    }

    KovTimer timer;
    KovUTIL_StartTime(&timer);
    std::int32_t format = (seg->mask & kKovSegVorl) ? kKovSegFormatVorl : 1;
    std::int32_t sql_code = 0, rows = 0;
    char tmp_dir[1025] = {};
    KovPRIV_TmpDir(tmp_dir, sizeof tmp_dir);
    int r = ctx->funcs.KovDBMS_Import(ctx, seg->table_name, data_file, messages.path(), tmp_dir,
                                      &format, &sql_code, &rows);
    const std::int32_t expected = ExpectedRows(*seg);
    int rc = (r != 0 || rows != expected) ? 6 : 0;
    rc = KovDB_Commit(server, rc, kFile, __LINE__);
    double elapsed = KovUTIL_StopTime(&timer);

    const bool load = ImportWordedAsLoad(server);
    std::string text = Format(
        "%s(%d) Expected(%d) Time(%.3f) SqlCode(%d) -- %s REPLACE INTO "
        "%s.%s OF %s FROM %s",
        load ? "Loaded" : "Imported", rows, expected, elapsed, sql_code, load ? "LOAD" : "IMPORT",
        ctx->owner, seg->table_name, KovDBP_Format(format), data_file);
    if (rc != 0) {
        PostWithFile(server, messages, kMsgDbError, text.c_str(), "Not Defined", sql_code, kFile,
                     __LINE__);
        // Whatever the utility left in the table goes with it.
        KovDBP_SegmentDelete(server, seg, 1);
        KovDB_Commit(server, 0, kFile, __LINE__);
        return rc;
    }

    rc = KovDBP_SegmentAdd(server, group, nullptr, index_count, indexes, 0, nullptr, 1, seg,
                           direction > 0
                               ? kKovSegActIndexes | kKovSegActStats
                               : kKovSegActIndexes | kKovSegActCatalogue | kKovSegActStats);
    if (rc == 0 && direction > 0)
        rc = KovDB_SegmentUpdate(server, seg, IsSystemLog(group) ? 1 : 0, 0, 0, 0);
    PostWithFile(server, messages, kMsgDbInfo, text.c_str(), kFile, __LINE__);
    return rc;
}

// A catalogue whose counters differ from the rows the export moved is
// recounted. When the table holds exactly the rows exported, the counters
// had drifted (a load or unload that ended between its commit and its
// catalogue update): the record takes the count and the export stands.
// Otherwise the export is refused. The caller holds the group's load lock,
// so the table cannot change between the export and the count.
bool CountersMended(KovServer* server, KovSegment* seg, std::int32_t exported) {
    KovSegment probe = *seg;
    if (KovDB_SegmentMinMax(server, &probe, nullptr) != 0) return false;
    if (ExpectedRows(probe) != exported) return false;
    if (KovDBP_SegTraceOn(kKovTraceWarn)) {
        KovTRACE_Function = kImpExpName;
        KovTRACE_PWarning("Segment counters recounted (table=%s, expected=%d, rows=%d)",
                          seg->table_name, ExpectedRows(*seg), exported);
    }
    seg->ins_rows = probe.ins_rows;
    return true;
}

int Export(KovServer* server, KovDBContext* ctx, KovApplGroup* group, KovSegment* seg,
           const char* data_file) {
    if (KovDBP_SegTraceOn(kKovTraceInfo)) {
        KovTRACE_Function = kImpExpName;
        KovTRACE_PInfo("Exporting segment table (ag[%d, %s], table=%s, file=%s) by user %s",
                       group->agid, group->name, seg->table_name, data_file,
                       KovDBP_SegTraceUser(server));
    }
    MessageFile messages(seg->table_name);

    KovTimer timer;
    KovUTIL_StartTime(&timer);
    std::int32_t format = -1, rows = 0, sql_code = 0;
    // The data file is made ours before the utility writes into it: a link
    // or someone else's file at that name refuses the export.
    int r = -1;
    int fd = KovPRIV_CreatePrivateFile(data_file);
    if (fd >= 0) {
        close(fd);
        r = ctx->funcs.KovDBMS_Export(ctx, seg->table_name, data_file, messages.path(), &format,
                                      &rows, &sql_code);
    }
    std::int32_t expected = ExpectedRows(*seg);
    if (r == 0 && rows != expected && CountersMended(server, seg, rows)) expected = rows;
    int rc = (r != 0 || rows != expected) ? 6 : 0;
    rc = KovDB_Commit(server, rc, kFile, __LINE__);
    double elapsed = KovUTIL_StopTime(&timer);

    std::string text = Format(
        "Exported(%d) Expected(%d) Time(%.3f) SqlCode(%d)-- EXPORT TO %s OF "
        "%s SELECT * FROM %s.%s",
        rows, expected, elapsed, sql_code, data_file, KovDBP_Format(format), ctx->owner,
        seg->table_name);
    if (rc == 0) {
        struct stat st;
        if (ZelOS_stat(data_file, nullptr, &st) == 0) {
            if (format == kKovSegFormatVorl) seg->mask |= kKovSegVorl;
            PostWithFile(server, messages, kMsgDbInfo, text.c_str(), kFile, __LINE__);
            return 0;
        }
        int error = errno;
        KovDBP_Post(server, kMsgNoStat, data_file, error, kFile, __LINE__);
        rc = 6;
    }
    PostWithFile(server, messages, kMsgDbError, text.c_str(), "Not Defined", sql_code, kFile,
                 __LINE__);
    return rc;
}

}  // namespace

int KovDB_SegmentImpExp(KovServer* server, KovApplGroup* group, std::uint16_t index_count,
                        const KovApplGroupIndex* indexes, KovSegment* segment,
                        const char* data_file, int direction) {
    KovDBP_SegTraceEnter(kImpExpName);
    KovDBContext* ctx = KovDBP_Context(server);
    if (!ctx || !group || !segment || !data_file || !*data_file)
        return KovDBP_SegTraceReturn(kImpExpName, kKovCSFailed);
    // The table name reaches the utility and the message file's name.
    if (!KovDBP_SegValidName(segment->table_name, 18) || !KovDBP_SegValidName(ctx->owner))
        return KovDBP_SegTraceReturn(kImpExpName, kKovCSNotPossible);
    int rc = direction == kKovSegExport
                 ? Export(server, ctx, group, segment, data_file)
                 : Import(server, ctx, group, index_count, indexes, segment, data_file, direction);
    return KovDBP_SegTraceReturn(kImpExpName, rc);
}

int KovDB_SegmentMaint(KovServer* server, KovApplGroup* group, KovSegment* segment, int mask) {
    KovDBP_SegTraceEnter(kMaintName);
    if (!KovDBP_Context(server) || !segment) return KovDBP_SegTraceReturn(kMaintName, kKovCSFailed);
    if (KovDBP_SegTraceOn(kKovTraceInfo)) {
        KovTRACE_Function = kMaintName;
        KovTRACE_PInfo("Maintaining segment (ag[%d, %s], table_name=%s, mask=%X) by user %s",
                       group ? group->agid : segment->agid, group ? group->name : "",
                       segment->table_name, static_cast<unsigned>(mask),
                       KovDBP_SegTraceUser(server));
    }
    const int system_log = IsSystemLog(group) ? 1 : 0;
    int rc = 0;
    if (mask & kKovSegMaintRewrite) {
        rc = KovDB_SegmentUpdate(server, segment, system_log, 0, 0, 0);
        rc = KovDB_Commit(server, rc, kFile, __LINE__);
    } else if (mask & kKovSegMaintStats) {
        // Statistics are committed by KovDBP_Runstats itself.
        rc = KovDBP_Runstats(server, group, segment->table_name);
        if (rc == 0) rc = KovDB_SegmentUpdate(server, segment, system_log, 0, 0, 0);
    }
    return KovDBP_SegTraceReturn(kMaintName, rc);
}

int KovDBP_MsgFunc(void* state, char** data, std::uint32_t* length) {
    auto* reader = static_cast<KovDBMsgFileReader*>(state);
    if (data) *data = nullptr;
    if (length) *length = 0;
    if (!reader || !data || !length) return -1;
    if (!reader->file) {
        // An emptied path marks a file already read to its end.
        if (!reader->path[0]) return -1;
        reader->file = std::fopen(reader->path, "r");
        if (!reader->file) {
            reader->path[0] = '\0';
            return -1;
        }
    }
    std::size_t n = std::fread(reader->buffer, 1, sizeof reader->buffer, reader->file);
    if (n == 0) {
        std::fclose(reader->file);
        reader->file = nullptr;
        reader->path[0] = '\0';
        return -1;
    }
    *data = reader->buffer;
    *length = static_cast<std::uint32_t>(n);
    return -1;
}

const char* KovDBP_Format(std::int32_t flag) {
    return flag == kKovSegFormatVorl ? "VORL" : "UNK";
}
