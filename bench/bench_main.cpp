// SPDX-License-Identifier: MIT
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "bench_support.h"
#include "renderjobs_builds.h"

namespace bench_support {

// Keyed by path, so copies of a Build held by different benchmarks share one loaded library. The
// pointer is stored only after start() returns and is never deleted, which keeps the returned
// reference valid until the process ends.
const host::Library& Build::library() const {
    static std::map<std::string, const host::Library*> loaded;
    const host::Library*& l = loaded[path];
    if (l == nullptr) {
        auto* started = new host::Library(path);
        started->start();
        l = started;
    }
    return *l;
}

// Built once, on the first call: the environment is read only then, and references to the elements
// stay valid afterwards.
const std::vector<Build>& builds() {
    static const std::vector<Build> all = [] {
        // The builds of the table, the default first (the benchmarks' dependency
        // and always there); a build whose file is missing is left out.
        std::vector<Build> found;
        const auto add = [&found](std::string name, std::string path) {
            if (access(path.c_str(), R_OK) == 0)
                found.push_back(Build{std::move(name), std::move(path)});
        };
        for (const renderjobs_builds::Build& build : renderjobs_builds::kBuilds)
            add(build.name, build.library);
        const char* dir = std::getenv("RENDERJOBS_BASELINE_DIR");
        // An empty variable counts as unset; otherwise base + "/" would search the root directory.
        if (dir != nullptr && *dir != '\0') {
            const std::string base(dir);
            for (const renderjobs_builds::Build& build : renderjobs_builds::kBuilds) {
                const std::string name(build.name);
                // "default" becomes "baseline" and "sse2" becomes "baseline_sse2", while the path
                // uses the table's fileName under the given directory.
                add(name == "default" ? "baseline" : "baseline_" + name, base + "/" + build.fileName);
            }
        }
        return found;
    }();
    return all;
}

const Build& defaultBuild() { return builds().front(); }

}  // namespace bench_support

BENCHMARK_MAIN();
