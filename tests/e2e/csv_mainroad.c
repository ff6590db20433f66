/* csv_mainroad: the client library's main road, through its public
 * interface alone, every step checked.
 *
 *   csv_mainroad T INSTALL INSTANCE PORT   over TCP/IP to 127.0.0.1:PORT
 *   csv_mainroad L INSTALL INSTANCE        in this process, on the instance
 *
 * INSTALL is the install tree the library starts from; the administrator's
 * password comes from ZEL_PASSWORD. The program logs on, builds its
 * fixture (the group "E2E Docs" with fields Account and Date, its
 * application "E2E Text" and the folder "E2E Folder" whose criteria
 * Account and Date search them, on the storage set of the system log),
 * opens the folder, stores three documents, searches for them, opens one, deletes
 * them again, removes its fixture and logs off: it leaves the instance as
 * it found it. It ends with one line "N passed, M failed" and exits with 0
 * only when nothing failed. */
#define _GNU_SOURCE

#include <errno.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <zelcsv/zelcsv.h>

static int passed;
static int failed;

/* Counts one check; a failed one is told with its step. */
static int Check(int ok, const char* what, const CsvStatus* status) {
    if (ok) {
        ++passed;
        return 1;
    }
    ++failed;
    fprintf(stderr, "FAILED: %s", what);
    if (status != NULL) {
        fprintf(stderr, " (status %ld/%ld", status->rc, status->reason);
        if (status->server_message != NULL && status->server_message[0] != '\0')
            fprintf(stderr, ": %s", status->server_message);
        fputc(')', stderr);
    }
    fputc('\n', stderr);
    return 0;
}

static int Is(CsvStatus status, long rc, long reason, const char* what) {
    return Check(status.rc == rc && (rc == 0 || status.reason == reason), what, &status);
}

static void EnglishParms(CsvInitParms* parms, const char* install) {
    static const char* const months[12] = {"January",   "February", "March",    "April",
                                           "May",       "June",     "July",     "August",
                                           "September", "October",  "November", "December"};
    static const char* const days[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                        "Thursday", "Friday", "Saturday"};
    memset(parms, 0, sizeof *parms);
    parms->gui_type = 'A';
    parms->folders_supported = 1;
    parms->gui_codepage = 819;
    for (int i = 0; i < 12; ++i) {
        strcpy(parms->month_names[i], months[i]);
        strncpy(parms->month_abbrevs[i], months[i], 3);
    }
    for (int i = 0; i < 7; ++i) {
        strcpy(parms->day_names[i], days[i]);
        strncpy(parms->day_abbrevs[i], days[i], 3);
    }
    strcpy(parms->am_text, "AM");
    strcpy(parms->pm_text, "PM");
    strcpy(parms->time_zone, "UTC0");
    strcpy(parms->date_format, "%m/%d/%y");
    strcpy(parms->time_format, "%H:%M:%S");
    strcpy(parms->timestamp_format, "%m/%d/%y %H:%M:%S");
    strcpy(parms->notes_datetime_format, "%m/%d/%y %H:%M");
    parms->decimal_char = '.';
    parms->thousands_char = ',';
    strcpy(parms->today_chars, "T");
    strcpy(parms->days_chars, "D");
    strcpy(parms->months_chars, "M");
    strcpy(parms->years_chars, "Y");
    strcpy(parms->latest_string, "L");
    parms->install_path = install;
}

enum { kDocumentSize = 1024 * 1024 };

/* A file of one megabyte whose bytes depend on `seed`, rewound. */
static FILE* GeneratedFile(int seed) {
    FILE* file = tmpfile();
    if (file == NULL) return NULL;
    for (long i = 0; i < kDocumentSize; ++i) fputc((int)((i * 31 + seed) % 251), file);
    rewind(file);
    return file;
}

/* Whether `bytes` are those of GeneratedFile(seed) from `offset` on. */
static int Generated(const unsigned char* bytes, int seed, long offset, long length) {
    for (long i = 0; i < length; ++i) {
        if (bytes[i] != (unsigned char)(((offset + i) * 31 + seed) % 251)) return 0;
    }
    return 1;
}

/* What the data call-back of an open received, and how it behaves. */
enum Reading { kReadAll, kStopAtOnce, kCancelFromThread };
static struct {
    unsigned char* bytes;
    long length;
    enum Reading reading;
    CsvServer* session;
} received;

static void* CancelSession(void* session) {
    CsvCancelOperation(session);
    return NULL;
}

static int Received(CsvFolder* folder, const char* data, uint32_t length) {
    (void)folder;
    if (received.reading == kStopAtOnce) return 0;
    if (received.reading == kCancelFromThread && received.length == 0) {
        /* Another thread cancels while the document is being read; the
         * open goes on until the library sees it. */
        pthread_t canceller;
        if (pthread_create(&canceller, NULL, CancelSession, received.session) == 0)
            pthread_join(canceller, NULL);
    }
    if (received.length + (long)length <= kDocumentSize)
        memcpy(received.bytes + received.length, data, length);
    received.length += length;
    return 1;
}

/* Opens the document of `hit` (a part of it when `length` is not 0) into
 * `received`. */
static CsvStatus Open(CsvServer* session, CsvFolder* folder, CsvHit* hit, CsvDoc** doc,
                      enum Reading reading, uint32_t offset, uint32_t length) {
    received.length = 0;
    received.reading = reading;
    received.session = session;
    return CsvOpenDoc(session, folder, hit, doc, 0, 0, Received, NULL, offset, length);
}

/* A file whose reads fail after its first 40,000 bytes. */
static ssize_t FailingRead(void* cookie, char* buffer, size_t size) {
    size_t* left = cookie;
    if (*left == 0) {
        errno = EIO;
        return -1;
    }
    const size_t n = size < *left ? size : *left;
    memset(buffer, 'x', n);
    *left -= n;
    return (ssize_t)n;
}

/* The entry of group `name`, read afresh into the session's list; null
 * when there is none. */
static CsvApplGroupEntry* GroupNamed(CsvServer* session, const char* name) {
    CsvDestroyApplGroupsList(session);
    if (CsvRetrieveOneApplGroup(session, name, "").rc != CSV_RC_SUCCESS) return NULL;
    return CsvGetFirstApplGroup(session);
}

/* The storage set the instance keeps its own system log on. */
static int32_t SystemLogStorageSet(CsvServer* session) {
    CsvApplGroupEntry* log = GroupNamed(session, "System Log");
    CsvApplGroupInfo* info = NULL;
    int32_t sid = 0;
    if (log != NULL && CsvGetApplGroupInfo(session, log, &info).rc == CSV_RC_SUCCESS) {
        sid = info->sid;
        CsvApplGroupInfoFree(info);
    }
    return sid;
}

/* Builds the fixture through the administration functions; 1 when it
 * stands. */
static int BuildFixture(CsvServer* session) {
    CsvApplGroupField fields[2];
    memset(fields, 0, sizeof fields);
    strcpy(fields[0].name, "Account");
    fields[0].type = 'S';
    fields[0].qual = 'B';
    fields[0].string.type = 'V';
    fields[0].string.length = 20;
    fields[0].string.string_case = 'M';
    fields[0].mask = 0x1;
    strcpy(fields[1].name, "Date");
    fields[1].type = 'I';
    fields[1].qual = 'D';
    fields[1].string.type = 'F';
    fields[1].string.string_case = 'M';
    fields[1].mask = 0x1 | 0x4; /* the segment date */
    CsvApplGroupInfo group;
    memset(&group, 0, sizeof group);
    strcpy(group.name, "E2E Docs");
    strcpy(group.description, "documents of the main road");
    group.db_seg = 'M';
    group.ann_type = 'N';
    group.exp_type = 'S';
    group.sid = SystemLogStorageSet(session);
    group.seg_rows = 10000;
    group.sm_cache_doc = 30;
    group.mgrt_cache_date = -1;
    group.obj_size = 1000;
    group.id_perms = 0x1;
    group.doc_perms = 0x1 | 0x2 | 0x4;
    group.field_count = 2;
    group.fields = fields;
    if (!Check(group.sid != 0, "the system log's storage set is read", NULL)) return 0;
    if (!Is(CsvApplGroupAdd(session, &group), 0, 0, "add the group")) return 0;
    CsvApplGroupEntry* entry = CsvGetLastApplGroup(session);
    if (!Check(entry != NULL, "the group is listed", NULL)) return 0;

    CsvApplInfo appl;
    memset(&appl, 0, sizeof appl);
    strcpy(appl.name, "E2E Text");
    strcpy(appl.description, "text documents");
    appl.doc_type = 'T';
    appl.doc_comp_type = 'N';
    appl.res_comp_type = 'N';
    appl.idx_type = 'N';
    if (!Is(CsvApplAdd(session, entry, &appl), 0, 0, "add the application")) return 0;

    CsvFolderFieldInfo criteria[2];
    memset(criteria, 0, sizeof criteria);
    strcpy(criteria[0].name, "Account");
    criteria[0].type = 'S';
    criteria[0].qual = 'B';
    criteria[0].map_type = 1;
    criteria[0].query_order = criteria[0].dspl_order = criteria[0].sort_order = 1;
    criteria[0].sort_type = 'A';
    criteria[0].ops = 0x1 | 0x100; /* equal, in */
    criteria[0].def_op = 0x1;
    criteria[0].limits.string_wild = 'N';
    strcpy(criteria[1].name, "Date");
    criteria[1].type = 'I';
    criteria[1].qual = 'D';
    criteria[1].map_type = 1;
    criteria[1].query_order = criteria[1].dspl_order = criteria[1].sort_order = 2;
    criteria[1].sort_type = 'A';
    criteria[1].ops = 0x1 | 0x3E | 0x400; /* comparisons, between */
    criteria[1].def_op = 0x400;
    strcpy(criteria[1].limits.integer.date_fmt, "%m/%d/%y");
    strcpy(criteria[1].limits.integer.dspl_date_fmt, "%m/%d/%y");
    criteria[1].limits.integer.min = 0;
    criteria[1].limits.integer.max = INT32_MAX;
    CsvFolderDefinition folder;
    memset(&folder, 0, sizeof folder);
    strcpy(folder.name, "E2E Folder");
    strcpy(folder.description, "the main road's folder");
    folder.perms = 0x1;
    folder.hit_limit = 200;
    folder.field_count = 2;
    folder.fields = criteria;
    if (!Is(CsvAddFolder(session, 0, &folder), 0, 0, "add the folder")) return 0;
    const CsvFolderFieldMap maps[2] = {{0, 65535}, {1, 65535}};
    if (!Is(CsvAddApplGroupToFolder(session, "E2E Folder", entry, 2, maps), 0, 0,
            "attach the group to the folder"))
        return 0;
    /* The administration left the folder open as it read it before the
     * group was attached: closed, it is read afresh when opened. */
    CsvDestroyFoldersList(session);
    return 1;
}

/* The count of documents loaded into the group's segment tables, -1 when
 * it cannot be read. */
static int64_t LoadedDocs(CsvServer* session) {
    CsvApplGroupEntry* entry = GroupNamed(session, "E2E Docs");
    int64_t count = -1;
    if (entry == NULL || CsvGetNumLoadedDocs(session, entry, &count).rc != CSV_RC_SUCCESS)
        return -1;
    return count;
}

/* Removes what BuildFixture made. */
static void RemoveFixture(CsvServer* session) {
    CsvApplGroupEntry* entry = GroupNamed(session, "E2E Docs");
    if (!Check(entry != NULL, "the group is read back", NULL)) return;
    Is(CsvRemoveApplGroupFromFolder(session, "E2E Folder", entry), 0, 0,
       "detach the group from the folder");
    Is(CsvDeleteFolder(session, "E2E Folder", 0), 0, 0, "delete the folder");
    Is(CsvApplDelete(session, entry, 0), 0, 0, "delete the application");
    Is(CsvApplGroupDelete(session, entry), 0, 0, "delete the group");
    Check(GroupNamed(session, "E2E Docs") == NULL, "the group is gone", NULL);
    Is(CsvFolderQueryByName(session, "E2E Folder"), 9, 77, "the folder is gone");
}

/* Sets the folder's criteria (null values: unused) and searches. The
 * search trims the texts in place: they are copies. */
static CsvStatus Search(CsvServer* session, CsvFolder* folder, const char* account,
                        const char* from, const char* to, int32_t limit, int no_overflow) {
    static char texts[3][32];
    snprintf(texts[0], sizeof texts[0], "%s", account != NULL ? account : "");
    snprintf(texts[1], sizeof texts[1], "%s", from != NULL ? from : "");
    snprintf(texts[2], sizeof texts[2], "%s", to != NULL ? to : "");
    folder->crit[0].opr = account != NULL ? CSV_OPR_EQ : 0;
    folder->crit[0].value1 = account != NULL ? texts[0] : NULL;
    folder->crit[1].opr = from != NULL ? CSV_OPR_BETWEEN : 0;
    folder->crit[1].value1 = from != NULL ? texts[1] : NULL;
    folder->crit[1].value2 = from != NULL ? texts[2] : NULL;
    CsvSearchError error = {0, 0};
    return CsvSearchFolder(session, folder, 0, 0, NULL, limit, 0, no_overflow, 0, NULL, NULL, NULL,
                           &error);
}

/* The segment date value of a hit, read from its partial load id (the
 * last part). */
static long long SegmentValue(CsvHit* hit) {
    char text[CSV_LOAD_ID_TEXT_SIZE];
    CsvGetLoadIDStringPartial(hit, text);
    const char* last = strrchr(text, '-');
    return last != NULL ? atoll(last + 1) : -1;
}

int main(int argc, char** argv) {
    if (argc < 4 || (argv[1][0] != 'T' && argv[1][0] != 'L') || (argv[1][0] == 'T' && argc != 5)) {
        fputs("usage: csv_mainroad T INSTALL INSTANCE PORT | L INSTALL INSTANCE\n", stderr);
        return 2;
    }
    const char type = argv[1][0];
    const char* instance = argv[3];
    const uint16_t port = type == 'T' ? (uint16_t)atoi(argv[4]) : 0;
    const char* host = type == 'T' ? "127.0.0.1" : NULL;
    const char* password = getenv("ZEL_PASSWORD");
    if (password == NULL) password = "";

    received.bytes = malloc(kDocumentSize);
    if (received.bytes == NULL) return 1;

    /* 1. The library starts. */
    CsvInitParms parms;
    EnglishParms(&parms, argv[2]);
    if (!Check(CsvInit(&parms) == 1, "CsvInit", NULL)) {
        printf("%d passed, %d failed\n", passed, failed);
        return 1;
    }

    /* 2. Logons: a server that cannot be reached, a wrong password, then
     * the administrator. */
    CsvServer* session = NULL;
    if (type == 'T') {
        Is(CsvLogon("127.0.0.1:14x5", NULL, "admin", password, 'T', 0, NULL, &session), 9, 4,
           "logon to a server that cannot be reached");
    }
    session = NULL;
    Is(CsvLogon(instance, host, "admin", "Wr0ng!pass", type, port, NULL, &session), 6, 28,
       "logon with a wrong password");
    session = NULL;
    const CsvStatus logon = CsvLogon(instance, host, "admin", password, type, port, NULL, &session);
    if (!Is(logon, 0, 0, "logon") || session == NULL) {
        CsvTerm();
        printf("%d passed, %d failed\n", passed, failed);
        return 1;
    }

    /* 3. The fixture is built; the folder opens with its two criteria. */
    const int built = BuildFixture(session);
    CsvFolder* folder = NULL;
    const CsvStatus opened = built ? CsvOpenFolder(session, "E2E Folder", &folder) : logon;
    if (built && Is(opened, 0, 0, "open the folder") && folder != NULL) {
        Check(folder->crit_count == 2, "the folder has two criteria", NULL);

        /* 4. Three documents are stored; a date that does not read and a
         * data file that fails are refused. */
        char* accounts[3] = {"4711", "4712", "4713"};
        char* dates[3] = {"01/10/24", "01/20/24", "01/30/24"};
        for (int i = 0; i < 3; ++i) {
            FILE* data = GeneratedFile(i);
            char* values[2] = {accounts[i], dates[i]};
            int32_t position = -1;
            Is(CsvStoreDoc(session, folder, "E2E Docs", "E2E Text", values, 0, data, &position), 0,
               0, "store a document of one megabyte");
            if (data != NULL) fclose(data);
        }
        {
            char* values[2] = {"4714", "01/45/24"};
            int32_t position = -1;
            Is(CsvStoreDoc(session, folder, "E2E Docs", "E2E Text", values, 0, NULL, &position), 9,
               44, "a date that does not read");
            Check(position == 1, "the date's position is reported", NULL);
        }
        {
            size_t left = 40000;
            cookie_io_functions_t io = {FailingRead, NULL, NULL, NULL};
            FILE* data = fopencookie(&left, "r", io);
            /* Dated outside the month searched below, so that a part
             * the server kept would not change the counts there; step 7
             * checks that it kept none. */
            char* values[2] = {"4715", "02/15/24"};
            int32_t position = -1;
            const CsvStatus st =
                CsvStoreDoc(session, folder, "E2E Docs", "E2E Text", values, 0, data, &position);
            Check(data != NULL && st.rc != CSV_RC_SUCCESS, "a failing data file fails the store",
                  &st);
            if (data != NULL) fclose(data);
        }
        Check(LoadedDocs(session) == 3, "the three documents are loaded, the failed one is not",
              NULL);

        /* 5. Searches. The values of hits are read once hit values are
         * shown through the interface; the dates come from the hits'
         * partial load ids (the date is the group's segment field). */
        Is(Search(session, folder, "4711", NULL, NULL, 0, 0), 0, 0, "search for one account");
        Check(CsvGetNumHits(session, folder) == 1, "one hit for the account", NULL);
        Is(Search(session, folder, NULL, "01/01/24", "01/31/24", 0, 0), 0, 0,
           "search for the month");
        Check(CsvGetNumHits(session, folder) == 3, "three hits for the month", NULL);
        long long before = -1;
        int ordered = 1;
        for (CsvHit* h = CsvGetFirstHit(session, folder); h != NULL; h = CsvGetNextHit(h)) {
            const long long value = SegmentValue(h);
            ordered = ordered && value > before;
            before = value;
        }
        Check(ordered, "the hits come in sort order", NULL);
        Is(Search(session, folder, NULL, "01/01/24", "01/31/24", 1, 0), 2, 48,
           "the hit limit is reached");
        Check(CsvGetNumHits(session, folder) == 1, "one hit within the limit", NULL);
        Is(Search(session, folder, NULL, "01/01/24", "01/31/24", 1, 1), 0, 0,
           "the hit limit without the overflow row");
        Check(CsvGetNumHits(session, folder) == 1, "one hit without the overflow row", NULL);

        /* 6. The first document of the month opens byte-identical to its
         * file, whole and in part; a call-back that stops and another
         * thread's cancel end the open with result 2 and no document. */
        Is(Search(session, folder, NULL, "01/01/24", "01/31/24", 0, 0), 0, 0,
           "search for the month to open");
        CsvHit* hit = CsvGetFirstHit(session, folder);
        if (Check(hit != NULL, "a hit to open", NULL)) {
            CsvDoc* doc = NULL;
            Is(Open(session, folder, hit, &doc, kReadAll, 0, 0), 0, 0, "open the document");
            Check(received.length == kDocumentSize && Generated(received.bytes, 0, 0, kDocumentSize),
                  "the document arrives byte-identical", NULL);
            const int32_t docs = CsvGetNumDocs(session);
            CsvDoc* part = NULL;
            Is(Open(session, folder, hit, &part, kReadAll, 100, 50), 0, 0, "open offset 100, length 50");
            Check(received.length == 50 && Generated(received.bytes, 0, 100, 50),
                  "exactly those 50 bytes arrive", NULL);
            if (part != NULL) CsvCloseDoc(part);
            CsvDoc* stopped = NULL;
            Is(Open(session, folder, hit, &stopped, kStopAtOnce, 0, 0), 2, 0,
               "a call-back answering 0 cancels the open");
            Check(stopped == NULL && CsvGetNumDocs(session) == docs,
                  "a cancelled open makes no document", NULL);
            CsvDoc* cancelled = NULL;
            Is(Open(session, folder, hit, &cancelled, kCancelFromThread, 0, 0), 2, 0,
               "another thread's cancel ends the open");
            Check(cancelled == NULL && CsvGetNumDocs(session) == docs,
                  "a cancelled open makes no document", NULL);
            if (doc != NULL) CsvCloseDoc(doc);
            Check(CsvGetNumDocs(session) == docs - 1, "the document is closed", NULL);
        }

        /* 7. One document is deleted, then the others. */
        Is(Search(session, folder, NULL, "01/01/24", "01/31/24", 0, 0), 0, 0,
           "search for the month again");
        const int64_t hits = CsvGetNumHits(session, folder);
        CsvHit* first = CsvGetFirstHit(session, folder);
        Check(CsvPermToDeleteHit(first) == 1, "the user may delete the hit", NULL);
        Is(CsvDeleteDoc(session, folder, 1, &first), 0, 0, "delete one document");
        Check(CsvGetNumHits(session, folder) == hits - 1, "the hit list shrinks by one", NULL);
        Is(Search(session, folder, "4711", NULL, NULL, 0, 0), 0, 0, "search for the account again");
        Check(CsvGetNumHits(session, folder) == 0, "the deleted document is not found", NULL);
        Is(Search(session, folder, NULL, "01/01/24", "01/31/24", 0, 0), 0, 0,
           "search for the rest");
        CsvHit* rest[2] = {CsvGetFirstHit(session, folder), CsvGetLastHit(session, folder)};
        Check(CsvGetNumHits(session, folder) == 2, "two documents are left", NULL);
        Is(CsvDeleteDoc(session, folder, 2, rest), 0, 0, "delete the others");
        Check(CsvGetNumHits(session, folder) == 0, "no hits are left", NULL);
        /* The failed store left nothing behind. */
        Is(Search(session, folder, "4715", NULL, NULL, 0, 0), 0, 0, "search for the failed store");
        Check(CsvGetNumHits(session, folder) == 0, "the failed store kept no document", NULL);

        /* 8. The folder closes with release. */
        CsvCloseFolder(session, folder, 1);
        Check(CsvGetNumOpenFolders(session) == 0, "the folder is closed", NULL);
    }
    /* The fixture goes again. */
    RemoveFixture(session);
    CsvLogoff(session, 0);
    Check(CsvLoggedOn(session) == 0, "logged off", NULL);
    CsvTerm();
    free(received.bytes);
    printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
