// One session of the archive plug-in with one storage node: the SMS that
// KovSMSP_BuildSMS hands to the server.
//
// The node's objects live under <root>/<instance>/<node>/<group>/<DOC|RES>/
// (kesta_files.h). The answers' codes:
//   0     done;
//   2     failed, the reason an errno value (EINVAL for a name that is not
//         one the server makes, ERANGE for a range past the end);
//   124   the object does not exist (reason ENOENT);
//   2302  (server kind 3: 15) removal refused by retention protection,
//         reason 248;
//   or the code a test forced through ZEL_SMS_FAULTS.
// No explanation names the node's logon or password.
//
// A session shares nothing with other sessions but the settings it was
// given, and keeps the error of its last call for lastError().

#ifndef MODULES_ZELSMKESTA_KESTA_SMS_H_
#define MODULES_ZELSMKESTA_KESTA_SMS_H_

#include <string>

#include "modules/zelsmkesta/kesta_settings.h"
#include "storage/zelsmsms.h"

struct KestaName;

class KestaSMS : public SMS {
  public:
    // `node_dir` is <root>/<instance>/<node>; `node_kind` the server's
    // kind of storage node (2, 3 and 5 cannot return part of an object).
    KestaSMS(const KestaSettings& settings, std::string node_dir, int node_kind);
    ~KestaSMS() override;

    TransactionResult beginTransaction() override;
    TransactionResult endTransaction(int commit) override;
    SMSError lastError() override;
    QueryResult query(const char* group, const ObjectName& name, std::uint32_t offset,
                      std::uint32_t length) override;
    RetrieveResult retrieve(const char* group, const ObjectName& name, char** data,
                            std::uint32_t offset, std::uint32_t length, int flag) override;
    RemoveResult remove(const char* group, const ObjectName& name, const char* option,
                        std::uint32_t* count) override;
    StoreResult store(const char* group, const ObjectName& name, const char* data,
                      std::uint32_t length, int flag) override;

  private:
    // Keeps `error` as the last error and puts it into `result`.
    template <typename Result>
    Result Answer(Result result, const SMSError& error);
    std::string Dir(const KestaName& name) const;
    std::string Dir(const KestaName& name, const char* location) const;

    const KestaSettings settings_;
    const std::string node_dir_;
    const int node_kind_;
    SMSError last_error_;
};

#endif  // MODULES_ZELSMKESTA_KESTA_SMS_H_
