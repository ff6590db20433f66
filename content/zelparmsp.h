// Private to the parameter-buffer module: the in-place editing engine through
// which every getter and setter finds, adds, replaces and deletes sections and
// keys, the keyword tables, and the typed helpers shared by the key families.
// Only content/zelparms*.cpp and the module's tests include this header.
//
// Positions are pointers into the caller's text and are valid only until the
// next edit. Every routine that makes the text longer takes the capacity of
// the block that holds it and refuses (PARMS_NO_ROOM) rather than write past
// it; routines that only shorten the text need no capacity.
#pragma once

#include <cstddef>

#include "content/zelparms.h"

// One row of a keyword table. A table ends with a row whose keyword is null;
// that row's code is what a getter returns for a value matching no keyword.
struct ParmsKeyword {
    const char* keyword;
    int code;
    int length;
};

extern const ParmsKeyword CCTypes[];
extern const ParmsKeyword PrModes[];
extern const ParmsKeyword Recfms[];
extern const ParmsKeyword Orients[];
extern const ParmsKeyword Pages[];
extern const ParmsKeyword Colors[];
extern const ParmsKeyword ImageIntensitys[];
extern const ParmsKeyword TextFidelitys[];
extern const ParmsKeyword Grayscales[];
extern const ParmsKeyword Overstrikes[];

// Directions of KovPARMP_ConvertView.
constexpr int PARMS_VIEW_TO_NAME = 0;    // 0x01 back to ","
constexpr int PARMS_VIEW_TO_STORED = 1;  // "," to 0x01

// Longest value that the print-option getters copy.
constexpr int PARMS_OPTION_MAX = 1024;

// ---- The engine ---------------------------------------------------------------

int KovPARMP_MinInt(int a, int b);
// Position of the first body line of the section, or null (also for a null
// text). Bracket-form headers are preferred to angle-form ones of one name.
const char* KovPARMP_FindSection(const char* text, const char* name);
// Position just after the "=" of the key's line in the body, or null.
const char* KovPARMP_FindEntry(const char* body, const char* key);
// Inserts line and a newline at pos.
int KovPARMP_AddLine(char* text, size_t capacity, char* pos, const char* line);
// Appends "[name]" and a newline; *body receives the position after it.
int KovPARMP_AddSection(char* text, size_t capacity, const char* name, char** body);
// Inserts "key=value" as the first line of the body.
int KovPARMP_AddEntry(char* text, size_t capacity, char* body, const char* key, const char* value);
// Replaces the value at valuePos (up to its newline) by value.
int KovPARMP_ReplaceValue(char* text, size_t capacity, char* valuePos, const char* value);
// The one write of every setter: replace in place, else add the key first in
// its section, else append the section and the key. PARMS_OK or the reason the
// text was left as it was.
int KovPARMP_AddOrReplaceEntry(char* text, size_t capacity, const char* section, const char* key,
                               const char* value);
// Removes the line starting at lineStart with its newline.
void KovPARMP_DeleteLine(char* lineStart);
// Removes the header and body of the section; nothing when it is absent.
void KovPARMP_DeleteSection(char* text, const char* name);
// Removes the whole line of the key whose value starts at valuePos.
void KovPARMP_DeleteEntry(const char* key, char* valuePos);
// Removes the key from the section when both exist.
void KovPARMP_RemoveEntry(char* text, const char* section, const char* key);
// Copies name into out (at most outSize - 1 bytes, always terminated),
// turning "," into 0x01 or back. Returns false when the name was cut.
bool KovPARMP_ConvertView(const char* name, int direction, char* out, size_t outSize);

// Length of the text when it is terminated within the capacity, else -1.
long KovPARMP_TextLength(const char* text, size_t capacity);
// Length of the value at pos: up to its newline or the end of the text.
size_t KovPARMP_ValueLength(const char* pos);
// Value of the key in the section, or null.
const char* KovPARMP_Value(const char* text, const char* section, const char* key);

// ---- Typed helpers shared by the key families -------------------------------

// Stored form of a view name as a section name; false when it is too long.
bool KovPARMP_ViewSection(const char* view, char out[PARMS_VIEW_NAME_MAX + 2]);
// Integer of a key in a view's section, or in "@_FIXED_@" without a view.
int KovPARMP_GetLong(const char* text, const char* view, const char* key, int fallback);
float KovPARMP_GetFloat(const char* text, const char* key, float fallback);
int KovPARMP_GetKeyword(const char* text, const char* section, const char* key,
                        const ParmsKeyword* table, int absent);
int KovPARMP_GetViewColor(const char* text, const char* view, const char* key, int absent);
// New copy of at most maxLength characters of a key's value (no limit when
// maxLength is negative), or null when absent or memory fails.
char* KovPARMP_GetBuf(const char* text, const char* section, const char* key, long maxLength);
char* KovPARMP_GetOptions(const char* text, const char* section, const char* key);
// Reads an integer the way every integer key is read.
int KovPARMP_ParseInt(const char* value);

int KovPARMP_SetLong(char* text, const char* view, const char* key, int value);
int KovPARMP_SetFloat(char* text, const char* key, float value);
int KovPARMP_SetKeyword(char* text, const char* section, const char* key, const ParmsKeyword* table,
                        int code, const char* fallback);
int KovPARMP_SetColor(char* text, const char* view, const char* key, int code,
                      const char* fallback);
// Writes a text value into a section of a full-size buffer.
int KovPARMP_SetText(char* text, const char* section, const char* key, const char* value);

// Records the outcome of a public setter for ParmsLastEditResult.
void KovPARMP_SetResult(int result);
// Records the outcome and hands the text back, as most setters return it.
inline char* KovPARMP_Done(char* text, int result) {
    KovPARMP_SetResult(result);
    return text;
}

// A setter that makes several edits takes a snapshot first and puts it back
// when one of them fails, so that callers never see half an edit.
class ParmsSnapshot {
  public:
    explicit ParmsSnapshot(char* text);
    ~ParmsSnapshot();
    ParmsSnapshot(const ParmsSnapshot&) = delete;
    ParmsSnapshot& operator=(const ParmsSnapshot&) = delete;

    // PARMS_OK when the text could be saved.
    int status() const { return status_; }
    // Puts the saved text back when result is not PARMS_OK; returns result.
    int Finish(int result);

  private:
    char* text_;
    char* saved_ = nullptr;
    int status_ = PARMS_OK;
};
