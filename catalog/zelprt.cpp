// Printers, printer users and option sets: the rows of "ZELPRT",
// "ZELPRTUSR" and "ZELPRTOPTS" (see zelprt.h). Statements, binding, error
// classification and cursors are the shared row access of zelcatrow; this
// unit holds the tables' columns, their statement texts and which "not
// found" is quiet.
//
// Printer and printer-user inserts classify a failed execute with default
// 5, so a duplicate is "exists" without a message; option sets use default
// 6. The deletes that a user's or group's removal makes (every printer-user
// row of a number, every set of an owner) report "none" quietly.

#include "catalog/zelprt.h"

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "catalog/zelcatrow.h"
#include "db/zeldbdef.h"

namespace {

// Stores and reads printers, the ids allowed on each printer, and named option texts per owner. A
// call traces its arguments, has KovCAT_Guarded check them, and then builds its statement inside
// the guarded lambda for the shared row access to run. Add and update share one step that a flag
// switches. The reads keep their place in a cursor of the connection, one per kind of query: the
// first call opens it, and while its state is 1 the same function only fetches on. A second query
// of the same kind therefore continues the first and ignores new arguments.
constexpr const char* kUnit = "zelprt";

// Each column carries its own offset into KovPrinter, so a query may select the columns in another
// order and still fill the right fields.
#define PRT_FIELD(f) offsetof(KovPrinter, f)
// The columns of "ZELPRT" in table order; pid is the key.
constexpr KovDBColumn kPrinterColumns[] = {
    {"pid", kKovDBInt, 0, PRT_FIELD(pid)},
    {"name", kKovDBText, 60, PRT_FIELD(name)},
    {"description", kKovDBText, 120, PRT_FIELD(description)},
    {"queue", kKovDBText, 60, PRT_FIELD(queue)},
    {"type", kKovDBByte, 1, PRT_FIELD(type)},
    {"upd_userid", kKovDBText, 128, PRT_FIELD(upd_userid)},
    {"upd_date", kKovDBDate, 0, PRT_FIELD(upd_date)},
};
// The same columns in the order the query selects them.
constexpr KovDBColumn kPrinterRead[] = {
    kPrinterColumns[1], kPrinterColumns[2], kPrinterColumns[0], kPrinterColumns[3],
    kPrinterColumns[4], kPrinterColumns[5], kPrinterColumns[6],
};
#undef PRT_FIELD
constexpr KovCatTable kPrinters{kKovTblPrt, kPrinterColumns, 1};

// The one column a printer-user query reads.
constexpr KovDBColumn kIdColumn[] = {{"id", kKovDBInt, 0, 0}};

// A fetched option set: the record's fields at their offsets, then the
// text that becomes the record's heap copy.
struct OptionsRow {
    KovPrinterOptions options;
    // Holds the text in place while a row is fetched, with one byte more than the longest text for
    // its terminator.
    char buf[kKovDBLongTextMax + 1];
};
// The offsets of id, name and type are counted from KovPrinterOptions but applied to a fetched
// OptionsRow, so the two must start at the same address.
static_assert(offsetof(OptionsRow, options) == 0);
// The columns of "ZELPRTOPTS" in table order.
constexpr KovDBColumn kOptionsColumns[] = {
    {"id", kKovDBInt, 0, offsetof(KovPrinterOptions, id)},
    {"name", kKovDBText, 60, offsetof(KovPrinterOptions, name)},
    {"type", kKovDBByte, 1, offsetof(KovPrinterOptions, type)},
    {"buf", kKovDBLongText, kKovDBLongTextMax, offsetof(OptionsRow, buf)},
};
// Index of buf in kOptionsColumns, and also the number of plain columns before it; it has to
// change with the column order.
constexpr int kOptionsBufColumn = 3;

// Turns a fetched OptionsRow into the caller's smaller record. Columns 0 to 2 (id, name, type) are
// copied field by field; column 3 goes through KovCAT_HeapText, which sets the record's own
// pointer to a heap copy. Copying buf like the others would write past the end of the caller's
// record.
int DeliverOptions(const KovDBRow& row, void* record, std::uint32_t) {
    auto* out = static_cast<KovPrinterOptions*>(record);
    row.CopyTo(out, 0, kOptionsBufColumn);
    return KovCAT_HeapText(row, kOptionsBufColumn,
                           static_cast<const OptionsRow*>(row.record())->buf, &out->buf);
}

}  // namespace

// --- Printers ------------------------------------------------------------------------

int KovDB_GetNextPid(KovServer* server, KovPid* pid) {
    static constexpr const char* kFn = "KovDB_GetNextPid";
    KovDBP_TraceEnter(kFn);
    // A null pid ends with 6 before the counter is touched, so no number is used up.
    return KovDBP_TraceReturn(kFn, pid ? KovDBP_GetNextId(server, pid) : 6);
}

// The step behind the add (1) and the update (0); both bind through kPrinters, so a new column is
// entered in the column table and reaches both.
int KovDBP_PrinterAddUpdate(KovServer* server, int add, const KovPrinter* printer) {
    static constexpr const char* kFn = "KovDBP_PrinterAddUpdate";
    // The trace runs before the guard has checked the argument, so it needs its own null tests.
    KovDBP_TraceEntry(kFn,
                      add ? "Adding new printer (pid=%d, name=%s) by user %s"
                          : "Updating a printer (pid=%d, name=%s) by user %s",
                      printer ? printer->pid : 0, printer ? printer->name : "",
                      KovDBP_TraceUser(server));
    return KovCAT_Guarded(server, kFn, printer != nullptr, [&] {
        const KovCatHow how{.default_rc = 5};
        return add ? KovCAT_Insert(server, kUnit, kFn, kPrinters, printer, how)
                   : KovCAT_Update(server, kUnit, kFn, kPrinters, printer, how);
    });
}

int KovDB_PrinterAdd(KovServer* server, const KovPrinter* printer) {
    static constexpr const char* kFn = "KovDB_PrinterAdd";
    KovDBP_TraceEnter(kFn);
    return KovDBP_TraceReturn(kFn, KovDBP_PrinterAddUpdate(server, 1, printer));
}

int KovDB_PrinterUpdate(KovServer* server, const KovPrinter* printer) {
    static constexpr const char* kFn = "KovDB_PrinterUpdate";
    KovDBP_TraceEnter(kFn);
    return KovDBP_TraceReturn(kFn, KovDBP_PrinterAddUpdate(server, 0, printer));
}

int KovDB_PrinterDelete(KovServer* server, KovPid pid) {
    static constexpr const char* kFn = "KovDB_PrinterDelete";
    KovDBP_TraceEntry(kFn, "Deleting a printer (pid=%d) by user %s", pid, KovDBP_TraceUser(server));
    return KovCAT_Guarded(server, kFn, true, [&] {
        // Only the printer's own row goes; its rows in the printer-user table are removed with
        // KovDB_PrinterIdDelete.
        const KovCatKey key[] = {{"pid", &pid, kKovDBInt, 1}};
        return KovCAT_DeleteByKeys(server, kUnit, kFn, kKovTblPrt, key, {.direct = 1});
    });
}

int KovDB_PrinterQuery(KovServer* server, KovPrinter* printer) {
    static constexpr const char* kFn = "KovDB_PrinterQuery";
    KovDBP_TraceEntry(kFn, "Querying printer(s)");
    KovDBQueryCursor* cursor = KovCAT_Cursor(server, kKovCatCursorPrinter);
    return KovCAT_Guarded(server, kFn, printer && cursor, [&] {
        KovCatQuery q{kUnit, kFn, kKovCatCursorPrinter};
        // Read inside the guard, where the cursor is known to exist. State 1 means a query is
        // already running, and then no statement is built and the next row is fetched.
        q.open = cursor->state != 1;
        q.record = printer;
        if (q.open) {
            // No order: printers come as the database keeps them.
            q.sql = "SELECT " + KovDBP_ColumnList(server, kPrinterRead) + " FROM " +
                    KovCAT_Table(server, kKovTblPrt);
            // Takes the statement by address and so comes after the text is complete.
            KovDBP_ReadOnly(server, &q.sql, 0, 0);
            q.columns = kPrinterRead;
            q.record_size = sizeof(KovPrinter);
        }
        return KovCAT_Query(server, &q);
    });
}

// Runs the query function again; the open cursor makes it skip the statement and deliver the next
// row.
int KovDB_PrinterQueryNext(KovServer* server, KovPrinter* printer) {
    return KovCAT_QueryNext(server, "KovDB_PrinterQueryNext", kKovCatCursorPrinter,
                            [&] { return KovDB_PrinterQuery(server, printer); });
}

// --- Printer users ---------------------------------------------------------------------

int KovDB_PrinterIdAdd(KovServer* server, const KovPrinter* printer, KovId id) {
    static constexpr const char* kFn = "KovDB_PrinterIdAdd";
    KovDBP_TraceEntry(kFn, "Adding new printer-user def (pid=%d, name=%s, id=%d) by user %s",
                      printer ? printer->pid : 0, printer ? printer->name : "", id,
                      KovDBP_TraceUser(server));
    return KovCAT_Guarded(server, kFn, printer != nullptr, [&] {
        // The values go in by position, so pid and id must stay in the table's column order. The
        // closing 5 is the default code that makes a duplicate pair "exists".
        return KovCAT_Write(server, {kUnit,
                                     kFn,
                                     KovDBP_InsertSql(KovCAT_Table(server, kKovTblPrtUsr), 2),
                                     {KovDBParam::Int(&printer->pid), KovDBParam::Int(&id)},
                                     1,
                                     5});
    });
}

// Deletes by printer, by id or by both. Printer 7 with id 12 removes one pair, printer 7 with id
// -1 every id of that printer, and no printer with id 12 every row of that holder.
int KovDB_PrinterIdDelete(KovServer* server, const KovPrinter* printer, KovId id) {
    static constexpr const char* kFn = "KovDB_PrinterIdDelete";
    KovDBP_TraceEntry(kFn, "Deleting printer-user def (pid=%d, name=%s, id=%d) by user %s",
                      printer ? printer->pid : 0, printer ? printer->name : "", id,
                      KovDBP_TraceUser(server));
    return KovCAT_Guarded(server, kFn, true, [&] {
        // The printer's pid and a number of 0 or more (0 is the public id)
        // are keys; with neither there is nothing to delete by: 6.
        std::vector<KovCatKey> keys;
        if (printer) keys.push_back({"pid", &printer->pid, kKovDBInt, 1});
        // A negative id means "not given". Testing for nonzero instead would drop the public id as
        // a key, and printer 7 with id 0 would then lose all its rows.
        if (id >= 0) keys.push_back({"id", &id, kKovDBInt, 1});
        return KovCAT_DeleteByKeys(server, kUnit, kFn, kKovTblPrtUsr, keys,
                                   {.direct = 1, .no_data = kKovCatNoData11});
    });
}

int KovDB_PrinterIdQuery(KovServer* server, const KovPrinter* printer, const char* sec_ids,
                         KovId* id) {
    static constexpr const char* kFn = "KovDB_PrinterIdQuery";
    KovDBQueryCursor* cursor = KovCAT_Cursor(server, kKovCatCursorPrinterId);
    // Worked out before the guard because the trace needs it, so a missing cursor has to be
    // allowed for here; the guard then refuses it.
    const bool open = !cursor || cursor->state != 1;
    KovDBP_TraceEntry(kFn, "Querying printer-user id (pid=%d, ids=%s)",
                      open && printer ? printer->pid : 0, open && sec_ids ? sec_ids : "");
    // The printer is needed only to open the query. A fetch of the next row passes null, which is
    // accepted while the cursor is open.
    return KovCAT_Guarded(server, kFn, id && cursor && (printer || !open), [&] {
        KovCatQuery q{kUnit, kFn, kKovCatCursorPrinterId};
        q.open = open;
        q.record = id;
        // Declared outside the block below because the parameters are made from the addresses of
        // its elements, which must still exist when KovCAT_Query runs.
        std::vector<std::int32_t> ids;
        if (open) {
            q.sql = std::string("SELECT id FROM ") + KovCAT_Table(server, kKovTblPrtUsr) +
                    " WHERE pid = ?";
            // The public id and the listed ids, as many rows as there are
            // of them at most.
            if (const int n = KovDBP_SplitIds(server, sec_ids, 0, &q.sql, 1, 1, nullptr, &ids);
                n < 0)
                return KovDBP_SplitIdsRc(n);
            // The parameters follow the markers in the text: pid first, then the split ids. For
            // printer 7 and split ids 12 and 15 they are 7, 12, 15.
            q.params = {KovDBParam::Int(&printer->pid)};
            // Goes by reference so that the address taken is that of the vector's element and not
            // of a copy that ends with each turn.
            for (const std::int32_t& listed : ids) q.params.push_back(KovDBParam::Int(&listed));
            q.columns = kIdColumn;
            // The record is a bare KovId, which is why its one column sits at offset 0.
            q.record_size = sizeof(KovId);
        }
        return KovCAT_Query(server, &q);
    });
}

int KovDB_PrinterIdQueryNext(KovServer* server, KovId* id) {
    // Passes neither printer nor ids, as both took effect when the query was opened.
    return KovCAT_QueryNext(server, "KovDB_PrinterIdQueryNext", kKovCatCursorPrinterId,
                            [&] { return KovDB_PrinterIdQuery(server, nullptr, nullptr, id); });
}

// --- Option sets -------------------------------------------------------------------------

int KovDBP_PrinterOptionsAddUpdate(KovServer* server, int add, const KovPrinterOptions* options) {
    static constexpr const char* kFn = "KovDBP_PrinterOptionsAddUpdate";
    KovDBP_TraceEntry(kFn,
                      add ? "Adding new printer options (id=%d, name=%s) by user %s"
                          : "Updating a printer options (id=%d, name=%s) by user %s",
                      options ? options->id : 0, options ? options->name : "",
                      KovDBP_TraceUser(server));
    return KovCAT_Guarded(server, kFn, options != nullptr, [&] {
        const char* table = KovCAT_Table(server, kKovTblPrtOpts);
        KovCatWrite write{kUnit, kFn, {}, {}};
        // Used by both branches, but at different places: last in the insert, as in the table, and
        // first in the update, where SET comes before WHERE.
        const KovDBParam text = KovDBParam::LongText(options->buf);
        if (add) {
            write.sql = KovDBP_InsertSql(table, 4);
            write.params = {KovDBParam::Int(&options->id), KovDBParam::Text(options->name, 60),
                            KovDBParam::Byte(&options->type), text};
        } else {
            // The type letter stays as inserted.
            write.sql = std::string("UPDATE ") + table + " SET buf = ? WHERE id = ? AND name = ?";
            write.params = {text, KovDBParam::Int(&options->id),
                            KovDBParam::Text(options->name, 60)};
        }
        return KovCAT_Write(server, write);
    });
}

int KovDB_PrinterOptionsAdd(KovServer* server, const KovPrinterOptions* options) {
    static constexpr const char* kFn = "KovDB_PrinterOptionsAdd";
    KovDBP_TraceEnter(kFn);
    return KovDBP_TraceReturn(kFn, KovDBP_PrinterOptionsAddUpdate(server, 1, options));
}

int KovDB_PrinterOptionsUpdate(KovServer* server, const KovPrinterOptions* options) {
    static constexpr const char* kFn = "KovDB_PrinterOptionsUpdate";
    KovDBP_TraceEnter(kFn);
    return KovDBP_TraceReturn(kFn, KovDBP_PrinterOptionsAddUpdate(server, 0, options));
}

// Works in two ways. A nonzero id removes every set of that owner, and a set passed along is only
// traced. With id 0 the set itself supplies owner and name, and just that one is removed; this is
// also how a set with owner 0 is deleted.
int KovDB_PrinterOptionsDelete(KovServer* server, KovId id, const KovPrinterOptions* options) {
    static constexpr const char* kFn = "KovDB_PrinterOptionsDelete";
    KovDBP_TraceEntry(kFn, "Deleting printer options (id=%d, optsId=%d, name=%s) by user %s", id,
                      options ? options->id : 0, options ? options->name : "",
                      KovDBP_TraceUser(server));
    // Number 0 without a set would name every set.
    return KovCAT_Guarded(server, kFn, id != 0 || options, [&] {
        KovCatWrite write{kUnit, kFn, {}, {}};
        write.sql =
            std::string("DELETE FROM ") + KovCAT_Table(server, kKovTblPrtOpts) + " WHERE id = ?";
        if (id != 0) {
            write.params = {KovDBParam::Int(&id)};
            // An owner without sets is an ordinary case here, whereas a single named set that is
            // missing keeps the default handling.
            write.no_data = kKovCatNoData11;
        } else {
            write.sql += " AND name = ?";
            // The first marker takes the owner from the set, not the id argument, which is 0 in
            // this branch.
            write.params = {KovDBParam::Int(&options->id), KovDBParam::Text(options->name, 60)};
        }
        return KovCAT_Write(server, write);
    });
}

int KovDB_PrinterOptionsQuery(KovServer* server, const char* sec_ids, KovPrinterOptions* options) {
    static constexpr const char* kFn = "KovDB_PrinterOptionsQuery";
    KovDBQueryCursor* cursor = KovCAT_Cursor(server, kKovCatCursorPrinterOptions);
    const bool open = !cursor || cursor->state != 1;
    if (open)
        KovDBP_TraceEntry(kFn, "Querying printer options (ids=%s)", sec_ids ? sec_ids : "");
    else
        KovDBP_TraceEntry(kFn, "Querying for next printer options");
    return KovCAT_Guarded(server, kFn, options && cursor, [&] {
        // Cleared on each call, so that a call that delivers no row leaves no old pointer behind.
        // The caller must have taken over or freed the previous text before fetching into the same
        // record.
        options->buf = nullptr;
        KovCatQuery q{kUnit, kFn, kKovCatCursorPrinterOptions};
        q.open = open;
        // Set on the next-row calls too, since each call builds a new KovCatQuery.
        q.deliver = DeliverOptions;
        q.record = options;
        std::vector<std::int32_t> ids;
        if (open) {
            q.sql = std::string("SELECT * FROM ") + KovCAT_Table(server, kKovTblPrtOpts);
            // Unlike the printer-user query, the text has no WHERE yet, so a condition on the ids
            // has to bring its own.
            if (const int n = KovDBP_SplitIds(server, sec_ids, 0, &q.sql, 2, 0, nullptr, &ids);
                n < 0)
                return KovDBP_SplitIdsRc(n);
            for (const std::int32_t& listed : ids) q.params.push_back(KovDBParam::Int(&listed));
            q.columns = kOptionsColumns;
            // The size of the fetch row with its text buffer, not of the caller's record, which
            // DeliverOptions fills from it.
            q.record_size = sizeof(OptionsRow);
        }
        return KovCAT_Query(server, &q);
    });
}

// Passes no ids, as the open cursor keeps the selection it was opened with; each delivered row
// brings a new heap text.
int KovDB_PrinterOptionsQueryNext(KovServer* server, KovPrinterOptions* options) {
    return KovCAT_QueryNext(server, "KovDB_PrinterOptionsQueryNext", kKovCatCursorPrinterOptions,
                            [&] { return KovDB_PrinterOptionsQuery(server, nullptr, options); });
}
