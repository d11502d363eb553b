/*
 * Keeps one list entry per module path, with counts that decide when its library is unloaded. A
 * call that takes or returns a module by name builds the key before locking, finds the entry,
 * changes a count and leaves any unload to DropIfFree. One mutex guards the list: loading happens
 * under it, unloading outside it. The manager and its holds share the State, so a request can
 * still give its module back after the manager has gone.
 */
#include "engine/web/server/DXDLLManager.h"

#include <cstring>

#include "platform/FileSystem.h"
#include "platform/SharedLibrary.h"

namespace tellar {

// ---------------------------------------------------------------- one module

TDLLModule::TDLLModule(std::unique_ptr<SharedLibrary> library, std::string name)
    : library_(std::move(library)), name_(std::move(name)) {
    // Start and the destructor test version_ and terminate_ for null before calling them; whoever
    // calls proc_ has to test it too.
    version_ = reinterpret_cast<HSE_GetExtensionVersion>(library_->Symbol("GetExtensionVersion"));
    proc_ = reinterpret_cast<HSE_HttpExtensionProc>(library_->Symbol("HttpExtensionProc"));
    terminate_ = reinterpret_cast<HSE_TerminateExtension>(library_->Symbol("TerminateExtension"));
}

TDLLModule::~TDLLModule() {
    // This runs before the members go, so library_ is still loaded during the call. The module's
    // return value is ignored: the unload follows even if it objects.
    if (started_ && terminate_) {
        try {
            terminate_(HSE_TERM_MUST_UNLOAD);
        } catch (...) {
            // Foreign code: whatever it throws ends here.
        }
    }
}

bool TDLLModule::Start(uint32_t& version, std::string& description) {
    // Two requests may start the same module at once: the second waits here, then gets the stored
    // answer. If version_ throws, started_ stays false.
    std::lock_guard<std::mutex> guard(startLock_);
    if (!started_) {
        if (!version_) return false;
        HSE_VERSION_INFO info;
        // Fields the module leaves unwritten then read as version 0 and an empty description.
        std::memset(&info, 0, sizeof info);
        if (!version_(&info)) return false;
        started_ = true;
        startedVersion_ = info.dwExtensionVersion;
        // The length is bounded by the array, since a module may fill it without a NUL.
        description_.assign(info.lpszExtensionDesc, strnlen(info.lpszExtensionDesc, sizeof info.lpszExtensionDesc));
    }
    version = startedVersion_;
    description = description_;
    return true;
}

// ---------------------------------------------------------------- the cache

struct TDXDLLManager::State {
    // While closing is set, module is null and both counts and kept are clear, because DropIfFree
    // has moved the module out.
    struct Entry {
        std::unique_ptr<TDLLModule> module;
        std::string name;
        uint32_t registrations = 0;
        uint32_t runs = 0;
        bool kept = false;     // loaded by a request, held until the cache goes
        bool closing = false;  // being unloaded
    };
    using Iterator = std::list<Entry>::iterator;

    std::mutex lock;
    std::condition_variable changed;
    // A list, because DropIfFree keeps its iterator while unlocked, when other threads may insert
    // or erase other entries.
    std::list<Entry> entries;

    // The entry of that name once no unload of it is under way; end() when
    // none. The lock is held.
    Iterator Find(std::unique_lock<std::mutex>& held, const std::string& key) {
        for (;;) {
            Iterator it = entries.begin();
            while (it != entries.end() && it->name != key) ++it;
            if (it == entries.end() || !it->closing) return it;
            // The wait gives up the lock and the entry gets erased meanwhile, so the search starts
            // again from the beginning.
            changed.wait(held);
        }
    }
    // For the queries: it never waits, and a module being unloaded counts as absent.
    Iterator FindNow(const std::string& key) {
        for (Iterator it = entries.begin(); it != entries.end(); ++it)
            if (it->name == key && !it->closing) return it;
        return entries.end();
    }
    // Loads a module into a new entry; end() with the reason when it does not
    // load. The lock is held.
    Iterator Load(const std::string& key, std::string& error) {
        // Opening under the lock keeps two first requests for one path from both loading it, but
        // other calls on the cache wait as well.
        auto library = SharedLibrary::Open(key, error);
        if (!library) return entries.end();
        Entry entry;
        entry.module = std::make_unique<TDLLModule>(std::move(library), key);
        entry.name = key;
        return entries.insert(entries.end(), std::move(entry));
    }
    // Unloads the entry when nothing holds it. The lock is held on entry and
    // on return, but not while the module ends.
    void DropIfFree(std::unique_lock<std::mutex>& held, Iterator it) {
        if (it->registrations || it->runs || it->kept || it->closing) return;
        // Set before the lock is released, so that Find waits for this entry and no second thread
        // unloads it.
        it->closing = true;
        std::unique_ptr<TDLLModule> module = std::move(it->module);
        // The module's own code runs in the reset below; under the lock, a call from it into this
        // cache would deadlock.
        held.unlock();
        module.reset();
        held.lock();
        entries.erase(it);
        changed.notify_all();
    }
};

TDXDLLManager::TDXDLLManager() : state_(std::make_shared<State>()) {}

TDXDLLManager::~TDXDLLManager() {
    std::unique_lock<std::mutex> held(state_->lock);
    for (;;) {
        // DropIfFree releases the lock, so each round searches from the start. Entries in use or
        // already closing are passed over, which lets the loop end.
        auto it = state_->entries.begin();
        while (it != state_->entries.end() && (it->closing || it->runs || (!it->registrations && !it->kept))) ++it;
        if (it == state_->entries.end()) break;
        it->registrations = 0;
        it->kept = false;
        state_->DropIfFree(held, it);
    }
    // Modules that requests still run in: they go when their last request
    // ends (the holds keep the state alive).
    for (auto& entry : state_->entries) {
        // With these cleared, runs alone holds the module, and the last Release unloads it.
        entry.registrations = 0;
        entry.kept = false;
    }
}

std::string TDXDLLManager::ModuleKey(const std::string& name) {
    std::string canonical = CanonicalPath(name);
    return canonical.empty() ? name : canonical;
}

bool TDXDLLManager::LoadThisDLL(const std::string& name, std::string& error) {
    error.clear();
    const std::string key = ModuleKey(name);
    std::unique_lock<std::mutex> held(state_->lock);
    auto it = state_->Find(held, key);
    if (it == state_->entries.end()) it = state_->Load(key, error);
    if (it == state_->entries.end()) return false;
    ++it->registrations;
    // A module a request loaded is registered now: it goes by its count.
    it->kept = false;
    return true;
}

bool TDXDLLManager::UnloadThisDLL(const std::string& name) {
    const std::string key = ModuleKey(name);
    std::unique_lock<std::mutex> held(state_->lock);
    auto it = state_->Find(held, key);
    if (it == state_->entries.end() || it->registrations == 0) return false;
    --it->registrations;
    // Example: a request loads a module (runs 1, kept), then LoadThisDLL makes registrations 1 and
    // clears kept. This call brings registrations to 0, but runs is still 1, so the module stays
    // until Release brings runs to 0.
    state_->DropIfFree(held, it);
    return true;
}

const TDLLModule* TDXDLLManager::GetDLLHandle(const std::string& name) const {
    const std::string key = ModuleKey(name);
    std::lock_guard<std::mutex> guard(state_->lock);
    auto it = state_->FindNow(key);
    // A module loaded only by requests has no registrations and gives null here.
    return it != state_->entries.end() && it->registrations ? it->module.get() : nullptr;
}

std::string TDXDLLManager::GetDLLName(const TDLLModule* handle) const {
    std::lock_guard<std::mutex> guard(state_->lock);
    // The handle is only compared, not dereferenced, so a stale pointer does no harm.
    for (const auto& entry : state_->entries)
        if (entry.module.get() == handle && entry.registrations && handle) return entry.name;
    return "";
}

int TDXDLLManager::GetDLLsLoaded() const {
    std::lock_guard<std::mutex> guard(state_->lock);
    int count = 0;
    for (const auto& entry : state_->entries)
        if (entry.registrations && !entry.closing) ++count;
    return count;
}

int64_t TDXDLLManager::GetTotalInstances() const {
    std::lock_guard<std::mutex> guard(state_->lock);
    int64_t total = 0;
    for (const auto& entry : state_->entries)
        if (!entry.closing) total += entry.registrations;
    return total;
}

uint32_t TDXDLLManager::GetDLLNameInstances(const std::string& name) const {
    const std::string key = ModuleKey(name);
    std::lock_guard<std::mutex> guard(state_->lock);
    auto it = state_->FindNow(key);
    return it == state_->entries.end() ? 0 : it->registrations;
}

TDXDLLManager::Hold TDXDLLManager::ModuleForRun(const std::string& name, std::string& error) {
    error.clear();
    const std::string key = ModuleKey(name);
    std::unique_lock<std::mutex> held(state_->lock);
    auto it = state_->Find(held, key);
    if (it == state_->entries.end()) {
        it = state_->Load(key, error);
        if (it == state_->entries.end()) return Hold();
        // Only a module loaded here is kept; one found registered still goes by its count.
        it->kept = true;
    }
    // Counted before the lock is released, so no unload can come between the lookup and the hold.
    ++it->runs;
    Hold hold;
    hold.state_ = state_;
    hold.module_ = it->module.get();
    return hold;
}

// ---------------------------------------------------------------- holds

TDXDLLManager::Hold::~Hold() { Release(); }

TDXDLLManager::Hold::Hold(Hold&& other) noexcept : state_(std::move(other.state_)), module_(other.module_) {
    // Leaves the source empty, so its destructor does not lower runs a second time.
    other.module_ = nullptr;
}

TDXDLLManager::Hold& TDXDLLManager::Hold::operator=(Hold&& other) noexcept {
    if (this != &other) {
        Release();
        state_ = std::move(other.state_);
        module_ = other.module_;
        other.module_ = nullptr;
    }
    return *this;
}

void TDXDLLManager::Hold::Release() {
    if (!module_ || !state_) return;
    std::unique_lock<std::mutex> held(state_->lock);
    for (auto it = state_->entries.begin(); it != state_->entries.end(); ++it) {
        if (it->module.get() != module_) continue;
        if (it->runs) --it->runs;
        state_->DropIfFree(held, it);
        // The entry may have been erased, so the iterator must not be advanced.
        break;
    }
    module_ = nullptr;
    // Unlocked first: after the manager has gone, this may be the last owner, and the reset would
    // destroy a locked mutex.
    held.unlock();
    state_.reset();
}

}  // namespace tellar
