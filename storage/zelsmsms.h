// The archive storage classes and the plug-in interface: the one header
// that the server and an archive storage plug-in share.
//
// A plug-in implements SMS for one storage node and answers every call
// with a result object that carries an SMSError; archive objects are named
// by ObjectName. The plug-in is loaded at run time and creates the result
// objects that SMS returns, so the layouts below, the order of the virtual
// operations and the argument lists bind both sides. Every member function
// is defined once, in zelsmsms.cpp, inside the server program; the program
// exports its symbols (ENABLE_EXPORTS) and a plug-in, built with the same
// compiler and flags, links against them when it is loaded. Nothing here is
// inline, so the plug-in carries no copy of its own.
//
// The entry points that a plug-in exports, and the record of a loaded
// plug-in that is handed to each of them, close the file. What the server
// does with them is the archive storage bridge's (zelsmsms_bridge.h).
//
// Ownership: texts given to SMSError and ObjectName are copied. A buffer
// that SMS::retrieve hands back is allocated by the plug-in with malloc and
// released by the caller with free.

#ifndef STORAGE_ZELSMSMS_H_
#define STORAGE_ZELSMSMS_H_

#include <pthread.h>

#include <cstdint>

static_assert(sizeof(long) == 8, "return and reason codes are signed 64-bit");

// The kind of an SMSError. The bridge always makes kind 0.
enum _RCType : std::int32_t {
    kSMSRCStorageManager = 0,
};

// The medium a retrieved object came from.
enum KovSMSMedia : std::int32_t {
    kKovSMSMediaDisk = 1,
    kKovSMSMediaUnknown = 16,  // the bridge's empty results
};

// Where a queried object lies.
enum KovSMSLocation : std::int32_t {
    kKovSMSLocationNone = 0,  // the bridge's empty results
    kKovSMSLocationOnline = 1,
};

// An error of the storage manager: rc 0 means none.
class SMSError {
  public:
    SMSError(_RCType kind = kSMSRCStorageManager, long rc = 0, long reason = 0);
    SMSError(const SMSError& other);
    SMSError& operator=(const SMSError& other);
    ~SMSError();

    // The explanation, or null when there is none.
    const char* explanation() const;
    // Replaces the explanation by a copy of `text` (null: none).
    void explanation(const char* text);
    long rc() const;
    long reason() const;
    void reason(long reason);

  private:
    char* explanation_;
    _RCType kind_;
    long rc_;
    long reason_;
};

// The name of one archive object: the application group's agid_name,
// "DOC" or "RES", the object's name, a fourth part that the server leaves
// out, the node part (the plug-in's instance text) and a separator.
class ObjectName {
  public:
    // Each text is copied; a part given as null stays null.
    ObjectName(const char* group = "", const char* location = "", const char* object = "",
               const char* fourth = "", const char* node = "", char separator = '/');
    ObjectName(const ObjectName& other);
    ObjectName& operator=(const ObjectName& other);
    ~ObjectName();

    // Replace one part by a copy of `text`.
    void object(const char* text);
    void location(const char* text);

    // The full name: separator, group, separator, location, separator,
    // object, where a part that begins with the separator gets none before
    // it and an absent part counts as empty. The text stays valid until the
    // next call or the name's end. Null when memory runs out.
    const char* name() const;

    // Group, location, object, node and fourth part are equal texts (null
    // equals only null); the separator is not compared.
    bool operator==(const ObjectName& other) const;

  private:
    char* group_;
    char* location_;
    mutable char* name_;
    char* object_;
    char* fourth_;
    char* node_;
    char separator_;
};

// The base of every result: one SMSError.
class SMSResult {
  public:
    SMSResult();
    SMSResult(const SMSResult& other);
    SMSResult& operator=(const SMSResult& other);
    virtual SMSError error() const;
    virtual void error(const SMSError& error);
    virtual ~SMSResult();

  private:
    SMSError error_;
};

class StoreResult : public SMSResult {
  public:
    StoreResult(const ObjectName& name = ObjectName(), std::uint32_t stored = 0);
    StoreResult(const StoreResult& other);
    StoreResult& operator=(const StoreResult& other);
    ~StoreResult() override;
    std::uint32_t storedBytes() const;

  private:
    std::uint32_t stored_;
    ObjectName name_;
};

class RetrieveResult : public SMSResult {
  public:
    RetrieveResult(const ObjectName& name = ObjectName(), std::uint32_t retrieved = 0,
                   KovSMSMedia medium = kKovSMSMediaUnknown);
    RetrieveResult(const RetrieveResult& other);
    RetrieveResult& operator=(const RetrieveResult& other);
    ~RetrieveResult() override;
    std::uint32_t retrievedBytes() const;

  private:
    std::uint32_t retrieved_;
    // Kept for the layout a plug-in shares; nothing here reads it.
    [[maybe_unused]] KovSMSMedia medium_;
    ObjectName name_;
};

class QueryResult : public SMSResult {
  public:
    QueryResult(const ObjectName& name = ObjectName(), std::uint32_t q1 = 0, std::uint32_t q2 = 0,
                std::uint32_t q3 = 0, std::uint32_t q4 = 0, std::uint32_t q5 = 0,
                KovSMSLocation location = kKovSMSLocationNone);
    QueryResult(const QueryResult& other);
    QueryResult& operator=(const QueryResult& other);
    ~QueryResult() override;
    // The n-th query-order value for n from 1 to 5; 0 for any other n.
    std::uint32_t getQOrder(int n) const;

  private:
    std::uint32_t qorder_[5];
    [[maybe_unused]] KovSMSLocation location_;  // layout only, as medium_
    ObjectName name_;
};

class RemoveResult : public SMSResult {
  public:
    RemoveResult();
    RemoveResult(const RemoveResult& other);
    RemoveResult& operator=(const RemoveResult& other);
    ~RemoveResult() override;
};

class TransactionResult : public SMSResult {
  public:
    TransactionResult(std::uint8_t flag = 0, std::int32_t value = 0);
    TransactionResult(const TransactionResult& other);
    TransactionResult& operator=(const TransactionResult& other);
    ~TransactionResult() override;

  private:
    // Layout only, as medium_.
    [[maybe_unused]] std::uint8_t flag_;
    [[maybe_unused]] std::int32_t value_;
};

// One session of a plug-in with one storage node, made by the plug-in's
// KovSMSP_BuildSMS and destroyed by the server through the destructor.
// `group` is the application group's full name; offsets and lengths count
// bytes of the stored object.
class SMS {
  public:
    SMS(const SMS&) = delete;
    SMS& operator=(const SMS&) = delete;

    virtual TransactionResult beginTransaction() = 0;
    virtual TransactionResult endTransaction(int commit) = 0;
    // The error of the session's last call to the storage manager.
    virtual SMSError lastError() = 0;
    virtual QueryResult query(const char* group, const ObjectName& name, std::uint32_t offset,
                              std::uint32_t length) = 0;
    // Hands back a malloc'ed buffer in *data, which the caller frees.
    virtual RetrieveResult retrieve(const char* group, const ObjectName& name, char** data,
                                    std::uint32_t offset, std::uint32_t length, int flag) = 0;
    // `option` null, or a text whose meaning is the plug-in's; `count`
    // (may be null) receives the number of objects removed.
    virtual RemoveResult remove(const char* group, const ObjectName& name, const char* option,
                                std::uint32_t* count) = 0;
    virtual StoreResult store(const char* group, const ObjectName& name, const char* data,
                              std::uint32_t length, int flag) = 0;
    virtual ~SMS();

  protected:
    SMS();
};

// --- The plug-in interface -------------------------------------------------

// The interface version a plug-in must report.
inline constexpr int kKovSMSPVersion = 5;

struct KovSMSPlugin;
struct ZelOSLibHandle;

extern "C" {
// Returns the interface version.
typedef int (*KovSMSP_VersionFn)();
// Starts the plug-in; returns non-zero when it is thread-safe. A failure is
// reported through `error`.
typedef int (*KovSMSP_StartupFn)(SMSError* error, KovSMSPlugin* plugin);
// Stops the plug-in; a failure is reported through `error` (and returned).
typedef int (*KovSMSP_ShutdownFn)(SMSError* error, KovSMSPlugin* plugin);
// A new SMS for one storage node, owned by the caller, or null with the
// failure in `error`.
typedef SMS* (*KovSMSP_BuildSMSFn)(int node_kind, const char* text1, const char* text2,
                                   const char* text3, SMSError* error, const char* text4,
                                   KovSMSPlugin* plugin);
// Returns the plug-in's server kind (0, 3 or 4 mean something to the
// server).
typedef int (*KovSMSP_ServerFn)();
}

// The entry points, in table order.
struct KovSMSPFuncs {
    KovSMSP_VersionFn KovSMSP_Version;
    KovSMSP_StartupFn KovSMSP_Startup;
    KovSMSP_ShutdownFn KovSMSP_Shutdown;
    KovSMSP_BuildSMSFn KovSMSP_BuildSMS;
    KovSMSP_ServerFn KovSMSP_Server;
};

extern "C" {
// Fills the slots it knows of `funcs`; 0, else the table is refused.
typedef int (*KovSMSP_GetFuncsFn)(KovSMSPFuncs* funcs);
}

// A loaded plug-in, handed to every entry point that takes it. Only the
// first table and handle are ever filled; the second keep the layout.
struct KovSMSPlugin {
    pthread_mutex_t* mutex;  // null when the plug-in is thread-safe
    void* plugin_word;       // left zero by the server: the plug-in's own
    char* instance;          // the server's instance text, or empty
    KovSMSPFuncs funcs[2];
    ZelOSLibHandle* library[2];
};

#endif  // STORAGE_ZELSMSMS_H_
