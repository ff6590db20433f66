// Translation of the ORVEX SQL dialect into the dialect of the engine behind
// the driver.
//
// The text is cut into tokens by a small lexer (string literals, quoted
// names and comments are single tokens, so nothing inside a literal is ever
// rewritten), the dialect's clauses are recognised on the token list and
// rewritten, and the result is described by a Translation: the engine
// statements to run, and what the driver must do around them (take a write
// lock, materialise a locking cursor, resolve a cursor name, keep table-space
// bookkeeping). The lexer knows nothing of handles or of the engine's API;
// it is shared by every backend.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvex {

enum class StmtKind {
    kQuery,             // returns rows
    kModify,            // INSERT, UPDATE, DELETE
    kDdl,               // CREATE, DROP, ALTER of tables and indexes
    kLockTable,         // LOCK TABLE: take the write lock, nothing to run
    kCreateTablespace,  // bookkeeping only
    kDropTablespace,    // drops the tables placed in the space
    kNoop,              // accepted and ignored (ALTER ... MOVE TABLESPACE)
    kOther,             // passed through unchanged
};

struct Translation {
    StmtKind kind = StmtKind::kOther;
    std::vector<std::string> sql;  // engine statements, run in order
    bool locking = false;          // FOR UPDATE or a locking cursor was asked for
    bool rowid_column = false;     // a hidden row-id column leads the result
    std::string current_of;        // cursor named by WHERE CURRENT OF (upper case)
    std::string table;             // table created or locked
    std::string tablespace;        // table space named by the statement
    std::string error;             // non-empty: the text is refused (syntax)
};

// Translates one statement text. `owners` are the table owners whose
// qualifier is removed from names (upper case). `lock_cursor` is set when the
// statement handle asked for a locking cursor.
Translation Translate(std::string_view text, const std::vector<std::string>& owners,
                      bool lock_cursor);

// A positioned change names its cursor last ("... WHERE CURRENT OF c"),
// and a caller asks for the same change through a new cursor each time.
// When the text ends in white space and a plain name (a word that does not
// start with a digit), sets `stem` to the text before the name and `cursor`
// to the name in upper case, as Translate would record it. The split looks
// at characters only: whether the stem is a positioned change at all is
// for Translate to say, on one text of the stem.
bool SplitCursorName(std::string_view text, std::string_view* stem, std::string* cursor);

// The parameter name the translation uses for the row id of a positioned
// update or delete.
inline constexpr const char* kRowIdParam = "@zel_rowid";

// The name of the constraint that keeps a text or binary column within its
// declared width; a value that breaks it is reported as 22001.
inline constexpr const char* kWidthConstraint = "ZEL_WIDTH";

}  // namespace orvex
