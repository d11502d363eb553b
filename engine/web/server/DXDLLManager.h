// The cache of loaded extension modules, shared by every extension host of
// the process. A module is loaded once per path, however often it is
// registered or run: registrations count up and down (LoadThisDLL,
// UnloadThisDLL); a module that a request runs without its being registered
// is loaded then and kept until the cache goes. A module is unloaded only
// when nothing holds it any more (no registration, not kept, no request
// running in it), and only then is its TerminateExtension called, once.
// Its GetExtensionVersion is called once, before its first request; a module
// that refused is asked again at its next request.
//
// Names are module paths compared exactly (the file system's rule); a path
// that resolves is known by its canonical form, so two names of one file are
// one module.
//
// Threading: every call may come from any thread; the cache locks itself.
// Loading, running and unloading one path never overlap: a request or a
// registration that comes while its module is being unloaded waits for the
// unload to finish and then loads the module anew.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "engine/web/server/IsapiExtension.h"

namespace tellar {

class SharedLibrary;

// One loaded module and its exports.
class TDLLModule {
public:
    TDLLModule(std::unique_ptr<SharedLibrary> library, std::string name);
    ~TDLLModule();  // TerminateExtension when it was started, then the unload
    TDLLModule(const TDLLModule&) = delete;
    TDLLModule& operator=(const TDLLModule&) = delete;

    const std::string& Name() const { return name_; }
    HSE_GetExtensionVersion GetExtensionVersion() const { return version_; }
    HSE_HttpExtensionProc HttpExtensionProc() const { return proc_; }
    HSE_TerminateExtension TerminateExtension() const { return terminate_; }

    // GetExtensionVersion once: true when the module accepted, with the
    // version and description it gave (later calls answer those at once).
    // A refusal is not kept: the next call asks again.
    bool Start(uint32_t& version, std::string& description);

private:
    std::unique_ptr<SharedLibrary> library_;
    std::string name_;
    HSE_GetExtensionVersion version_ = nullptr;
    HSE_HttpExtensionProc proc_ = nullptr;
    HSE_TerminateExtension terminate_ = nullptr;
    std::mutex startLock_;
    bool started_ = false;
    uint32_t startedVersion_ = 0;
    std::string description_;
};

class TDXDLLManager {
    struct State;

public:
    // A module held for one request: it stays loaded until the hold goes.
    class Hold {
    public:
        Hold() = default;
        ~Hold();
        Hold(Hold&& other) noexcept;
        Hold& operator=(Hold&& other) noexcept;
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;
        explicit operator bool() const { return module_ != nullptr; }
        TDLLModule* operator->() const { return module_; }
        TDLLModule& operator*() const { return *module_; }

    private:
        friend class TDXDLLManager;
        void Release();
        std::shared_ptr<State> state_;
        TDLLModule* module_ = nullptr;
    };

    TDXDLLManager();
    // Lets every module go: each is unloaded now, or when the last request
    // running in it ends.
    ~TDXDLLManager();
    TDXDLLManager(const TDXDLLManager&) = delete;
    TDXDLLManager& operator=(const TDXDLLManager&) = delete;

    // Registers the module once more, loading it when it is not loaded;
    // false (with the loader's reason) when it does not load.
    bool LoadThisDLL(const std::string& name, std::string& error);
    bool LoadThisDLL(const std::string& name) {
        std::string error;
        return LoadThisDLL(name, error);
    }
    // Takes one registration back; false when the module has none. The
    // module is unloaded when that was its last hold.
    bool UnloadThisDLL(const std::string& name);
    // The registered module of that name, or null. The pointer is valid while
    // the module stays registered.
    const TDLLModule* GetDLLHandle(const std::string& name) const;
    // The name of a registered module; "" when none.
    std::string GetDLLName(const TDLLModule* handle) const;
    // Registered modules, and the sum of their registrations.
    int GetDLLsLoaded() const;
    int64_t GetTotalInstances() const;
    // The registrations of that name (0 when none).
    uint32_t GetDLLNameInstances(const std::string& name) const;

    // The module a request runs: the registered one, else the one loaded for
    // earlier requests, else it is loaded now and kept until the cache goes.
    // Empty (with the loader's reason) when it does not load.
    Hold ModuleForRun(const std::string& name, std::string& error);

    // The name a module is known by: the canonical path when it resolves.
    static std::string ModuleKey(const std::string& name);

private:
    std::shared_ptr<State> state_;
};

}  // namespace tellar
