// Profiles: ini-format settings read whole into one heap text, looked up and
// changed in memory, and written back.
//
// A profile is a KovProfileBuffer: one NUL-terminated text from malloc,
// freed by its owner with free(); a null buffer is an empty profile. The
// same rules serve the profile files on disk and the configuration texts
// that programs assemble in memory:
//
//   [Section]            section line: '[' in the first column; the name is
//                        the text up to the first ']', taken exactly
//   ; comment            ';' in the first column only
//   key=value            entry line: any line holding '='
//
// Names compare without regard to case. A lookup compares the key part
// exactly as written before the '=' (so "KEY = v" has the key "KEY "),
// while a change trims the key part before comparing and writes the line
// back as key=value. Values are returned trimmed of white space and of one
// pair of matching single or double quotes. Lines are examined up to their
// first 32,766 characters.
//
// The instance configuration built on these texts is zelcfg's.

#ifndef PLATFORM_ZELPROF_H_
#define PLATFORM_ZELPROF_H_

#include <cstddef>

// One whole ini text on the heap (malloc), NUL-terminated; null when empty.
typedef char* KovProfileBuffer;

// Reads the whole file at `path` into a new buffer (*buffer). With
// remove_cr set, every carriage return of the text is dropped. Result 0
// with the buffer; 0 with a null buffer when the file does not exist; the
// error number when it cannot be opened or read to its end (the buffer is
// then null); 1 when memory runs out.
int KovPROF_ReadBuffer(const char* path, KovProfileBuffer* buffer, int remove_cr);

// Looks up `key` in `section` of `buffer` and copies its value (at most
// size - 1 characters, NUL-terminated) into dest. When the key or section
// is absent dest holds the default (the empty text when def is null). With
// a null key the call asks whether the section exists: dest gets "1" when
// it does, else "0" when a default is given, else the empty text. Returns
// the length of the text in dest; a size of 0 writes nothing and gives 0.
int KovPROF_BufferGetPrivateProfileString(const char* section, const char* key, const char* def,
                                          char* dest, std::size_t size, const char* buffer);

// The same lookup in the file at `path` (carriage returns kept). A missing
// file is an empty profile; a file that cannot be read gives 0 and leaves
// dest unchanged.
int KovPROF_XGetPrivateProfileString(const char* section, const char* key, const char* def,
                                     char* dest, std::size_t size, const char* path);
int KovPROF_GetPrivateProfileString(const char* section, const char* key, const char* def,
                                    char* dest, std::size_t size, const char* path);

// Changes *buffer in place, reallocating it (and updating the caller's
// pointer) as needed:
//   - key and value given: the key's line in the section becomes
//     "key=value"; a missing key is inserted after the section's last
//     entry (before the comments and empty lines that precede the next
//     section); a missing section is appended with the key and an empty
//     line.
//   - value null: the key's line is deleted; 1 when the section (which
//     exists) does not hold the key.
//   - key null: the whole section is deleted.
// A change that finds nothing to do gives 0. Result 1 when memory runs out
// (or the section name is null); the buffer is then as it was.
int KovPROF_BufferWritePrivateProfileString(const char* section, const char* key, const char* value,
                                            KovProfileBuffer* buffer);

// The same change made to the file at `path` (a missing file is an empty
// profile). The file is read with carriage returns removed, changed and
// written back with every line ending in carriage return and line feed; the
// ...OS forms write line feeds only. The new text replaces the file in one
// step, so a failed write never leaves a cut-short profile behind. Result
// 0, 1 (as above; the file is then left untouched), or the error number of
// a failed read or write.
int KovPROF_XWritePrivateProfileString(const char* section, const char* key, const char* value,
                                       const char* path);
int KovPROF_WritePrivateProfileString(const char* section, const char* key, const char* value,
                                      const char* path);
int KovPROF_XWritePrivateProfileStringOS(const char* section, const char* key, const char* value,
                                         const char* path);
int KovPROF_WritePrivateProfileStringOS(const char* section, const char* key, const char* value,
                                        const char* path);

#endif  // PLATFORM_ZELPROF_H_
