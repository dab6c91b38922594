// SPDX-License-Identifier: MIT
// The library as the engine loads it: by path, through its exported names only.
#pragma once

#include <string>

#include "records.h"

namespace host {

// The jobs of the public header's list, in its order: the host's.
enum class Job {
#define HOST_JOB(id, name) id,
    RENDERJOBS_JOBS(HOST_JOB)
#undef HOST_JOB
};

inline constexpr Job kJobs[] = {
#define HOST_JOB(id, name) Job::id,
    RENDERJOBS_JOBS(HOST_JOB)
#undef HOST_JOB
};
const char* jobHash(Job job);

class Library {
public:
    // Loads the library; a failure to load or a missing export ends the process
    // with a message naming the path and the symbol.
    explicit Library(const std::string& path);
    ~Library();
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    // The start-up of the engine: burst.initialize, then burst.setup_extra.
    void start() const;
    void initialize() const;
    void setupExtra() const;

    void bindExternals(Job job) const;
    void initializeStatics(Job job) const;
    JobEntry entry(Job job) const;

    // Any exported symbol, or null.
    void* symbol(const std::string& name) const;
    const std::string& path() const { return path_; }
    // The module handle (Windows: its load address).
    void* handle() const { return handle_; }

private:
    void* require(const std::string& name) const;

    std::string path_;
    void* handle_ = nullptr;
    void (*initialize_)(Resolver) = nullptr;
    void (*setupExtra_)(FrameChainAccessor) = nullptr;
};

}  // namespace host
