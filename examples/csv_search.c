/* csv_search: an application program of the archive's client library.
 *
 *   csv_search SERVER[:PORT] USER [HOST [FOLDER [VALUE [FILE]]]]
 *   csv_search --version
 *
 * It starts the library, logs on to SERVER as USER over TCP/IP (to HOST
 * when given and not empty, else to the name itself), prints what the
 * server is and supports, lists the folders the user may open, opens
 * FOLDER when given and prints its criteria in query order, sets VALUE
 * into the first of them, checks it against the folder's first
 * application group and searches the folder with it, writes the document
 * of the first hit into FILE when given, and logs off. The
 * password comes from the environment variable ZEL_PASSWORD, or is asked
 * for on the terminal without echo; it is never written anywhere.
 *
 * Build it against an installed library:
 *   cc -std=c11 csv_search.c $(pkg-config --cflags --libs zelcsv) -o csv_search
 *
 * Every status is printed as result/reason with its inserts and the
 * server's message. */
#define _POSIX_C_SOURCE 200809L

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>
#include <zelcsv/zelcsv.h>

/* Prints a status that is not plain success; non-zero when it failed. */
static int Report(const char* what, CsvStatus status) {
    if (status.rc == CSV_RC_SUCCESS) return 0;
    fprintf(stderr, "%s: %ld/%ld", what, status.rc, status.reason);
    if (status.inserts != NULL) {
        for (int i = 0; i < 5; ++i) {
            const CsvMsgInsertItem* insert = &status.inserts->insert[i];
            if (insert->kind == CSV_INSERT_TEXT && insert->value.text != NULL &&
                insert->value.text[0] != '\0') {
                fprintf(stderr, " [%s]", insert->value.text);
            } else if (insert->kind == CSV_INSERT_NUMBER && insert->value.number != 0) {
                fprintf(stderr, " [%ld]", (long)insert->value.number);
            }
        }
    }
    if (status.server_message != NULL && status.server_message[0] != '\0') {
        fprintf(stderr, " (%s)", status.server_message);
    }
    fputc('\n', stderr);
    return status.rc == CSV_RC_PASSWORD_EXPIRED ? 0 : 1;
}

/* The password: ZEL_PASSWORD, or a line read from the terminal with echo
 * off. 0 on success. */
static int ReadPassword(char* password, size_t size) {
    const char* given = getenv("ZEL_PASSWORD");
    if (given != NULL) {
        if (strlen(given) >= size) return 1;
        strcpy(password, given);
        return 0;
    }
    struct termios saved, quiet;
    const int terminal = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved) == 0;
    fputs("Password: ", stderr);
    if (terminal) {
        quiet = saved;
        quiet.c_lflag &= ~(tcflag_t)ECHO;
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    const char* got = fgets(password, (int)size, stdin);
    if (terminal) tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    fputc('\n', stderr);
    if (got == NULL) return 1;
    password[strcspn(password, "\r\n")] = '\0';
    return 0;
}

/* English date texts; the install's code-page data. */
static void EnglishParms(CsvInitParms* parms) {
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
}

/* What the server is and can do. */
static void PrintServer(CsvServer* session) {
    printf("server %s: version %s on %s %s, database %s %s, storage %s\n",
           CsvGetInstanceName(session), CsvGetServerVersionString(session),
           CsvGetServerOSString(session), CsvGetServerOS_LevelString(session),
           CsvGetServerDBString(session), CsvGetServerDB_LevelString(session),
           CsvGetServerSMString(session));
    printf("supports:");
    for (int kind = 0; kind < 4; ++kind) printf(" %d", CsvServerSupport(session, kind));
    printf("; text search %d; log id %ld\n", CsvServerSupportsTextSearch(session),
           (long)CsvGetLogId(session));
}

/* The folders the user may open. */
static int PrintFolders(CsvServer* session) {
    const int32_t count = CsvGetNumFolders(session);
    CsvFolderName* names = calloc(count > 0 ? (size_t)count : 1, sizeof *names);
    if (names == NULL) return 1;
    const int failed = Report("folders", CsvGetAllFolderNames(session, names));
    if (!failed) {
        printf("%ld folder(s)\n", (long)count);
        for (int32_t i = 0; i < count; ++i) {
            printf("  %s%s%s\n", names[i].name, names[i].description[0] != '\0' ? ": " : "",
                   names[i].description);
        }
    }
    free(names);
    return failed;
}

/* Where the document being opened goes. */
static FILE* g_sink;

/* Takes the document's bytes as they arrive; 0 (cancel) when they cannot
 * be written. */
static int WriteData(CsvFolder* folder, const char* data, uint32_t length) {
    (void)folder;
    return fwrite(data, 1, length, g_sink) == length;
}

/* Opens the document of the folder's first hit into the file `path`. */
static int SaveFirstDoc(CsvServer* session, CsvFolder* folder, const char* path) {
    CsvHit* hit = CsvGetFirstHit(session, folder);
    if (hit == NULL) return 0;
    if ((g_sink = fopen(path, "wb")) == NULL) {
        perror(path);
        return 1;
    }
    CsvDoc* doc = NULL;
    int failed = Report("open document",
                        CsvOpenDoc(session, folder, hit, &doc, 0, 0, WriteData, NULL, 0, 0));
    if (fclose(g_sink) != 0) failed = 1;
    if (!failed) {
        char name[200];
        CsvGetDocNameForHit(session, folder, hit, name, sizeof name);
        printf("document %s (type %c) written to %s\n", name, CsvGetDocTypeForHit(hit), path);
        CsvCloseDoc(doc);
    }
    return failed;
}

/* The folder's criteria in query order; with a value, the first
 * criterion takes it with "=" (or its only operator) and the value is
 * checked for the folder's first application group. */
static int ShowFolder(CsvServer* session, const char* name, char* value, const char* file) {
    CsvFolder* folder = NULL;
    if (Report("open folder", CsvOpenFolder(session, name, &folder)) != 0) return 1;
    printf("folder %s: %s\n", CsvGetFolderName(folder), CsvGetFolderDescription(folder));
    for (int32_t q = 0; q < folder->query_count; ++q) {
        const int32_t field = folder->query_order[q];
        const CsvCriterion* crit = &folder->crit[field];
        printf("  %s: kind %c, type %c, %ld operator(s), width %ld%s\n",
               CsvGetCritName(folder, field), crit->kind, CsvGetFolderFieldType(folder, field),
               (long)crit->opr_count, (long)crit->value_width, crit->required ? ", required" : "");
        for (int32_t c = 0; c < crit->choice_count; ++c) printf("    %s\n", crit->choices[c]);
    }
    int failed = 0;
    const char* group = CsvGetFirstApplGrpName(folder);
    if (value != NULL && folder->query_count > 0 && group != NULL) {
        CsvCriterion* first = &folder->crit[folder->query_order[0]];
        first->opr = (first->oprs & CSV_OPR_EQ) != 0 ? CSV_OPR_EQ : first->default_opr;
        first->value1 = value;
        const int32_t order = CsvGetFolderFieldQueryOrder(folder, NULL, folder->query_order[0]);
        failed = Report("value", CsvIsCritValueValid(session, folder, group, value, order));
        if (!failed) {
            CsvSearchError error = {0, 0};
            failed = Report("search", CsvSearchFolder(session, folder, 0, 0, NULL, 0, 0, 0, 0, NULL,
                                                      NULL, NULL, &error));
            if (failed && error.field >= 0 && error.field < folder->crit_count) {
                fprintf(stderr, "  at %s\n", CsvGetCritName(folder, error.field));
            }
        }
        if (!failed) {
            printf("%s = %s: %lld hit(s)\n", CsvGetCritName(folder, folder->query_order[0]), value,
                   (long long)CsvGetNumHits(session, folder));
            if (file != NULL) failed = SaveFirstDoc(session, folder, file);
        }
    }
    CsvCloseFolder(session, folder, 1);
    return failed;
}

int main(int argc, char** argv) {
    CsvInitParms parms;
    EnglishParms(&parms);
    if (argc == 2 && strcmp(argv[1], "--version") == 0) {
        if (!CsvInit(&parms)) {
            fputs("the client library does not start\n", stderr);
            return 1;
        }
        printf("client library %s (interface %d)\n", CsvGetProductVersionString(),
               ZELCSV_VERSION_MAJOR);
        CsvTerm();
        return 0;
    }
    if (argc < 3 || argc > 7) {
        fprintf(stderr,
                "usage: %s SERVER[:PORT] USER [HOST [FOLDER [VALUE [FILE]]]]\n"
                "       %s --version\n",
                argv[0], argv[0]);
        return 2;
    }
    const char* host = argc >= 4 && argv[3][0] != '\0' ? argv[3] : NULL;
    char password[129];
    if (ReadPassword(password, sizeof password) != 0) {
        fputs("no password\n", stderr);
        return 2;
    }
    if (!CsvInit(&parms)) {
        fputs("the client library does not start\n", stderr);
        return 1;
    }

    int failed = 0;
    CsvServer* session = NULL;
    const CsvStatus logon = CsvLogon(argv[1], host, argv[2], password, 'T', 0, NULL, &session);
    memset(password, 0, sizeof password);
    if (Report("logon", logon) != 0 || session == NULL) {
        failed = 1;
    } else {
        PrintServer(session);
        failed = PrintFolders(session);
        if (!failed && argc >= 5) {
            failed = ShowFolder(session, argv[4], argc >= 6 ? argv[5] : NULL,
                                argc == 7 ? argv[6] : NULL);
        }
        CsvLogoff(session, 0);
    }
    CsvTerm();
    return failed;
}
