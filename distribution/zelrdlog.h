// Debug output of report distribution.
//
// The distribution log proper (ZEL_RD_LOG) and the record printers come
// with the request operations; this unit holds the debug line writer.

#ifndef DISTRIBUTION_ZELRDLOG_H_
#define DISTRIBUTION_ZELRDLOG_H_

// Writes "[file:line]", two tabs and `text`, cut to 255 characters and
// followed by " \n", to standard error. Nothing is written to a file: a
// fixed name in a shared directory is open to anyone who places a link
// there first. Null texts count as empty.
void zelrddebug(const char* file, const char* line, const char* text);

#endif  // DISTRIBUTION_ZELRDLOG_H_
