// One session of the archive plug-in (kesta_sms.h): each SMS operation
// checks the name, does its file work (kesta_files.h) and answers with the
// code of the outcome.

#include "modules/zelsmkesta/kesta_sms.h"

#include <errno.h>
#include <sys/stat.h>

#include <cstring>
#include <exception>
#include <utility>
#include <vector>

#include "modules/zelsmkesta/kesta_files.h"
#include "modules/zelsmkesta/kesta_names.h"

namespace {

constexpr long kRcFailed = 2;
constexpr long kRcNotFound = 124;
constexpr long kRcRetention = 2302;
constexpr long kRcHolmRetention = 15;
constexpr long kReasonRetention = 248;
constexpr int kKindHolm = 3;

SMSError Error(long rc, long reason, const std::string& explanation) {
    SMSError error(kSMSRCStorageManager, rc, reason);
    error.explanation(explanation.c_str());
    return error;
}

SMSError Done() {
    return SMSError();
}

SMSError BadName() {
    return Error(kRcFailed, EINVAL, "the object name is not one the archive keeps");
}

SMSError Forced(const KestaFault& fault, const char* operation) {
    return Error(fault.rc, fault.reason, std::string("forced answer of ") + operation);
}

// The failure of a file operation on object `what` ("AAA/DOC/1FAA1").
SMSError Failed(int error_number, const std::string& what) {
    char text[256];
    return Error(kRcFailed, error_number,
                 what + ": " + strerror_r(error_number, text, sizeof text));
}

// The same for reading an object, which may be missing.
SMSError ReadError(int error_number, const std::string& what) {
    if (error_number == ENOENT) return Error(kRcNotFound, ENOENT, "object " + what + " not found");
    if (error_number == ERANGE)
        return Error(kRcFailed, ERANGE, "the range is past the end of object " + what);
    return Failed(error_number, what);
}

std::string What(const KestaName& n) {
    return n.group + "/" + n.location + "/" + n.object;
}

// Nodes whose storage cannot return part of an object.
bool WholeObjectsOnly(int node_kind) {
    return node_kind == 2 || node_kind == 3 || node_kind == 5;
}

}  // namespace

KestaSMS::KestaSMS(const KestaSettings& settings, std::string node_dir, int node_kind)
    : settings_(settings), node_dir_(std::move(node_dir)), node_kind_(node_kind) {}

KestaSMS::~KestaSMS() = default;

template <typename Result>
Result KestaSMS::Answer(Result result, const SMSError& error) {
    last_error_ = error;
    result.error(error);
    return result;
}

std::string KestaSMS::Dir(const KestaName& name) const {
    return Dir(name, name.location.c_str());
}

std::string KestaSMS::Dir(const KestaName& name, const char* location) const {
    return node_dir_ + "/" + name.group + "/" + location;
}

TransactionResult KestaSMS::beginTransaction() {
    return Answer(TransactionResult(1, 0), Done());
}

TransactionResult KestaSMS::endTransaction(int) {
    return Answer(TransactionResult(1, 0), Done());
}

SMSError KestaSMS::lastError() {
    return last_error_;
}

StoreResult KestaSMS::store(const char*, const ObjectName& name, const char* data,
                            std::uint32_t length, int) {
    try {
        if (settings_.store.set) return Answer(StoreResult(name), Forced(settings_.store, "store"));
        KestaName n;
        if (!KestaParseName(name, KestaObjectForm::kOne, &n) || (data == nullptr && length > 0))
            return Answer(StoreResult(name), BadName());
        // The directories are made when the first store into them finds
        // them missing.
        const std::string dir = Dir(n);
        int rc = KestaStoreFile(dir, n.object, data, length, settings_.fsync);
        if (rc == ENOENT && (rc = KestaMakeDirs(settings_.root, dir)) == 0)
            rc = KestaStoreFile(dir, n.object, data, length, settings_.fsync);
        if (rc != 0) return Answer(StoreResult(name), Failed(rc, What(n)));
        return Answer(StoreResult(name, length), Done());
    } catch (const std::exception&) {
        return Answer(StoreResult(name), Error(kRcFailed, ENOMEM, "out of memory"));
    }
}

RetrieveResult KestaSMS::retrieve(const char*, const ObjectName& name, char** data,
                                  std::uint32_t offset, std::uint32_t length, int) {
    try {
        if (data == nullptr) return Answer(RetrieveResult(name), BadName());
        *data = nullptr;
        const KestaFault& fault = settings_.retrieve;
        if (fault.set && fault.empty) return Answer(RetrieveResult(name), Done());
        if (fault.set) return Answer(RetrieveResult(name), Forced(fault, "retrieve"));
        KestaName n;
        if (!KestaParseName(name, KestaObjectForm::kOne, &n))
            return Answer(RetrieveResult(name), BadName());
        std::uint32_t count = 0;
        int rc = KestaReadFile(Dir(n) + "/" + n.object, WholeObjectsOnly(node_kind_), offset,
                               length, data, &count);
        if (rc != 0) return Answer(RetrieveResult(name), ReadError(rc, What(n)));
        return Answer(RetrieveResult(name, count, kKovSMSMediaDisk), Done());
    } catch (const std::exception&) {
        return Answer(RetrieveResult(name), Error(kRcFailed, ENOMEM, "out of memory"));
    }
}

QueryResult KestaSMS::query(const char*, const ObjectName& name, std::uint32_t, std::uint32_t) {
    try {
        if (settings_.query.set) return Answer(QueryResult(name), Forced(settings_.query, "query"));
        KestaName n;
        if (!KestaParseName(name, KestaObjectForm::kOne, &n))
            return Answer(QueryResult(name), BadName());
        struct stat st {};
        if (lstat((Dir(n) + "/" + n.object).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            return Answer(QueryResult(name), ReadError(ENOENT, What(n)));
        // Where the object lies: its file system and file. The first value
        // is never 0xFFFFFFFF, which the server reads as "in the cache".
        const auto ino = static_cast<std::uint64_t>(st.st_ino);
        return Answer(QueryResult(name, 1, static_cast<std::uint32_t>(st.st_dev),
                                  static_cast<std::uint32_t>(ino >> 32),
                                  static_cast<std::uint32_t>(ino), 0, kKovSMSLocationOnline),
                      Done());
    } catch (const std::exception&) {
        return Answer(QueryResult(name), Error(kRcFailed, ENOMEM, "out of memory"));
    }
}

RemoveResult KestaSMS::remove(const char*, const ObjectName& name, const char* option,
                              std::uint32_t* count) {
    try {
        if (count) *count = 0;
        if (settings_.remove.set) return Answer(RemoveResult(), Forced(settings_.remove, "remove"));
        // Without an option text the objects named go with every version;
        // with one (whatever its text) only superseded versions go, of the
        // object or, for an empty object part, of the whole group.
        const bool versions_only = option != nullptr;
        KestaName n;
        if (!KestaParseName(
                name, versions_only ? KestaObjectForm::kOneOrNothing : KestaObjectForm::kPattern,
                &n))
            return Answer(RemoveResult(), BadName());

        // "*" and an empty object part mean the whole group: its documents
        // and its resources, whatever location the name was given.
        std::vector<KestaRemoveSpec> specs;
        if (n.object == "*" || n.object.empty()) {
            specs = {{Dir(n, "DOC"), n.object}, {Dir(n, "RES"), n.object}};
        } else {
            specs = {{Dir(n), n.object}};
        }
        KestaRemoveOutcome outcome;
        int rc =
            KestaRemove(specs, versions_only, settings_.retention_days, settings_.fsync, &outcome);
        if (rc != 0) return Answer(RemoveResult(), Failed(rc, What(n)));
        if (outcome.refused) {
            const long code = settings_.server_kind == kKindHolm ? kRcHolmRetention : kRcRetention;
            return Answer(RemoveResult(),
                          Error(code, kReasonRetention, "retention protection keeps " + What(n)));
        }
        if (count) *count = outcome.removed;
        return Answer(RemoveResult(), Done());
    } catch (const std::exception&) {
        return Answer(RemoveResult(), Error(kRcFailed, ENOMEM, "out of memory"));
    }
}
