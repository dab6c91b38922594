// SPDX-License-Identifier: MIT
#include "library.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <cstdio>
#include <cstdlib>

#include "engine.h"

namespace host {
namespace {

#if defined(_WIN32)
void* openLibrary(const std::string& path) { return reinterpret_cast<void*>(LoadLibraryA(path.c_str())); }
std::string loadError() { return "error " + std::to_string(GetLastError()); }
void closeLibrary(void* handle) { FreeLibrary(static_cast<HMODULE>(handle)); }
void* findSymbol(void* handle, const std::string& name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name.c_str()));
}
#else
// RTLD_NOW resolves the library's undefined functions during the load, so an unresolved one fails
// here, where the constructor reports it, and not in the middle of a job. RTLD_LOCAL keeps its
// exports out of the symbol search of libraries loaded later.
void* openLibrary(const std::string& path) { return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL); }
// dlerror clears the message it returns, so call this once per failure and before any other dl
// function.
std::string loadError() { return dlerror(); }
void closeLibrary(void* handle) { dlclose(handle); }
void* findSymbol(void* handle, const std::string& name) { return dlsym(handle, name.c_str()); }
#endif

}  // namespace

const char* jobHash(Job job) {
    switch (job) {
#define HOST_JOB_HASH(id, name) \
    case Job::id: return RENDERJOBS_HASH_##name;
        RENDERJOBS_JOBS(HOST_JOB_HASH)
#undef HOST_JOB_HASH
    }
    // Reached only by a value outside the enumeration, since the macro makes one case per listed
    // job.
    return "";
}

Library::Library(const std::string& path) : path_(path) {
    handle_ = openLibrary(path);
    if (handle_ == nullptr) {
        std::fprintf(stderr, "cannot load %s: %s\n", path.c_str(), loadError().c_str());
        std::exit(2);
    }
    initialize_ = reinterpret_cast<void (*)(Resolver)>(require(RENDERJOBS_EXPORT_INITIALIZE));
    setupExtra_ = reinterpret_cast<void (*)(FrameChainAccessor)>(require(RENDERJOBS_EXPORT_SETUP_EXTRA));
}

Library::~Library() {
    // Unloading invalidates the addresses that entry and symbol gave out, so no job may still be
    // running.
    if (handle_ != nullptr)
        closeLibrary(handle_);
}

void Library::start() const {
    initialize();
    setupExtra();
}

void* Library::symbol(const std::string& name) const { return findSymbol(handle_, name); }

void* Library::require(const std::string& name) const {
    void* address = symbol(name);
    if (address == nullptr) {
        std::fprintf(stderr, "%s exports no '%s'\n", path_.c_str(), name.c_str());
        std::exit(2);
    }
    return address;
}

// The export's name is the fixed prefix followed by the job's hash, and the function found there
// is handed the host's resolver.
void Library::bindExternals(Job job) const {
    reinterpret_cast<void (*)(Resolver)>(require(std::string(RENDERJOBS_EXTERNALS_PREFIX) + jobHash(job)))(&resolve);
}

void Library::initializeStatics(Job job) const {
    reinterpret_cast<void (*)()>(require(std::string(RENDERJOBS_STATICS_PREFIX) + jobHash(job)))();
}

// The entry is exported under the bare hash, without a prefix.
JobEntry Library::entry(Job job) const { return reinterpret_cast<JobEntry>(require(jobHash(job))); }

void Library::initialize() const { initialize_(&resolve); }
void Library::setupExtra() const { setupExtra_(&frameChainAccessor); }

}  // namespace host
