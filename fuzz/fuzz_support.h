// SPDX-License-Identifier: MIT
// What the four fuzz targets share: the library loaded and started once, an
// input reader that draws sizes, windows, indices and floats (NaNs and
// infinities included) from the fuzzer's bytes, engine arrays fenced by guard
// bytes, plans of the ranges the engine hands out, and the checks that run
// after every job run.
//
// A run may end in a clean result or in a clean failure through the abort path;
// every other outcome is a finding: a sanitizer report, a trap, or one of the
// checks here, which print what they saw and abort.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>
#include <sanitizer/asan_interface.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "buffers.h"
#include "engine.h"
#include "library.h"
#include "records.h"
#include "scheduler.h"

namespace fuzz {

// The checks after a run compare every byte they own; instrumenting those loops
// for libFuzzer would cost more than the run and tell it nothing about the job.
#define FUZZ_NO_COVERAGE __attribute__((no_sanitize("coverage")))

inline constexpr char kIndexOutOfRange[] = "System.IndexOutOfRangeException";
inline constexpr char kNullReference[] = "System.NullReferenceException";
inline constexpr char kArgumentNull[] = "System.ArgumentNullException";

// Prints "fuzz finding: ..." and aborts, so that libFuzzer keeps the input.
[[noreturn]] void finding(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The builds of the library that the targets compare, each loaded from the
// table of builds (renderjobs_builds.h): the default one (wider paths chosen
// at run time), the same without AVX-512, SSE2 only, and the scalar twins. All
// must give the same bits.
enum class Build { Default, Avx2, Sse2, Scalar };
inline constexpr size_t kBuildCount = 4;
// "the avx2 build", by the table's name.
const char* buildName(Build build);

// Loads and starts the builds once per process (burst.initialize, then
// burst.setup_extra).
void start();
// The entry of a job in one build.
host::JobEntry entry(host::Job job, Build build = Build::Default);

class Input {
public:
    Input(const uint8_t* data, size_t size) : provider_(data, size), hash_(hashOf(data, size)) {}

    bool flag() { return provider_.ConsumeBool(); }
    // 0 when the input is used up.
    uint8_t byte() { return provider_.ConsumeIntegral<uint8_t>(); }
    uint32_t word() { return provider_.ConsumeIntegral<uint32_t>(); }
    uint64_t wide() { return provider_.ConsumeIntegral<uint64_t>(); }
    // lo when the input is used up.
    int32_t inRange(int32_t lo, int32_t hi) { return provider_.ConsumeIntegralInRange<int32_t>(lo, hi); }
    size_t pick(size_t n) { return n <= 1 ? 0 : provider_.ConsumeIntegralInRange<size_t>(0, n - 1); }
    // True with probability about 1 / n.
    bool rarely(size_t n) { return pick(n) == n - 1; }

    // Workers of a parallel run: mostly one; two or three in about one run of
    // 32, since starting threads under AddressSanitizer (about 1 ms each) costs
    // far more than a small run itself. Taken from a hash of the whole input, so
    // that the inputs derived from a threaded one are mostly not threaded again.
    int workers() const { return hash_ % 32 == 0 ? 2 + static_cast<int>(hash_ / 32 % 2) : 1; }
    // Which of n reference runs to compare with, also from the hash of the
    // whole input, so that the inputs derived from one meet all of them.
    size_t reference(size_t n) const { return hash_ / 64 % n; }
    // A count for an array: mostly a handful, now and then up to `max`.
    int32_t count(int32_t max);
    // Any int32, biased to the edges of the type and of the small counts.
    int32_t anyInt();
    // An index for an array of `size` elements: mostly inside, sometimes just
    // outside, now and then anywhere.
    int32_t index(int32_t size);
    // A float: small exact values, raw bit patterns, and a table of NaNs,
    // infinities, signed zeros, subnormals and the largest finite values.
    float real();

private:
    static uint32_t hashOf(const uint8_t* data, size_t size) {
        uint32_t h = 2166136261u;  // FNV-1a
        for (size_t i = 0; i < size; ++i)
            h = (h ^ data[i]) * 16777619u;
        return h;
    }

    FuzzedDataProvider provider_;
    uint32_t hash_;
};

// An index window [minIndex, maxIndex] as a JobBuffer carries it.
struct Window {
    int32_t minIndex = 0;
    int32_t maxIndex = -1;
    bool contains(int64_t i) const { return minIndex <= i && i <= maxIndex; }
};

// A window the engine could hand over for an array of `size` elements: the
// whole array, a narrowed part of it, an empty one, or an inverted one with any
// bounds. Never a window that admits an index outside the array.
Window windowFor(Input& in, int32_t size);

// The safety record behind one array: the version word the library loads, and
// what the engine's check says when the library asks.
struct Safety {
    host::SafetyRecord record{};  // first: versionWord points at its word
    int32_t version = 0;
    int32_t handleId = 0;
};
// A version the word may or may not match: equal, different only in bits a
// check ignores, or different where it counts; read and write permission of the
// engine's check mostly allowed.
void drawSafety(Input& in, Safety& safety);

// Tag of the GuardedArray constructor that copies an array for a reference run.
struct ReferenceRun {};
inline constexpr ReferenceRun kReferenceRun{};

// Elements in one allocation between two guard zones of a fixed pattern; the
// library is handed only the middle. The guards are poisoned for
// AddressSanitizer while the job runs (so a touch is reported where it
// happens) and their pattern is checked afterwards.
template <typename T>
class GuardedArray {
public:
    static constexpr uint8_t kPattern = 0xA5;
    static constexpr size_t kGuardElements = 4;
    // Four elements' worth, at least 16 bytes, in whole 16-byte steps so that
    // the front guard ends on a 16-byte boundary.
    static constexpr size_t kGuardBytes =
        (kGuardElements * sizeof(T) < 16 ? 16 : (kGuardElements * sizeof(T) + 15) / 16 * 16);

    // `declared` is the length the job data states; a negative one has no
    // elements.
    GuardedArray(const char* name, int32_t declared)
        : name_(name), declared_(declared), size_(declared > 0 ? static_cast<size_t>(declared) : 0) {}
    // Constructed and filled at once: fill(in, *this) draws the elements, the
    // window and the safety record (fillArray, or a fill of the caller's own).
    template <typename Fill>
    GuardedArray(Input& in, const char* name, int32_t declared, Fill&& fill) : GuardedArray(name, declared) {
        fill(in, *this);
    }
    // For a reference run: laid out like `other` as it was when armed (same
    // length, alignment, elements, window, version and permissions, in a
    // safety record of its own), and named after it.
    FUZZ_NO_COVERAGE GuardedArray(ReferenceRun, const GuardedArray& other) : GuardedArray() {
        becomeReferenceOf(other);
    }
    // Empty until becomeReferenceOf.
    GuardedArray() : GuardedArray("", 0) {}
    FUZZ_NO_COVERAGE void becomeReferenceOf(const GuardedArray& other) {
        name_ = other.name_ + " (reference run)";
        declared_ = other.declared_;
        size_ = other.size_;
        offset_ = other.offset_;
        total_ = other.total_;
        window_ = other.window_;
        storage_.reset(static_cast<uint8_t*>(std::aligned_alloc(16, (total_ + 15) / 16 * 16)));
        std::memset(storage_.get(), kPattern, total_);
        if (!other.before_.empty())
            std::memcpy(storage_.get() + offset_, other.before_.data(), other.before_.size());
        *safety_ = *other.safety_;
    }
    GuardedArray(const GuardedArray&) = delete;
    GuardedArray& operator=(const GuardedArray&) = delete;
    ~GuardedArray() {
        if (storage_)
            ASAN_UNPOISON_MEMORY_REGION(storage_.get(), total_);
    }

    const char* name() const { return name_.c_str(); }
    int32_t declared() const { return declared_; }
    int32_t size() const { return static_cast<int32_t>(size_); }
    const Window& window() const { return window_; }
    Safety& safety() { return *safety_; }
    // Element i as it is now.
    T at(size_t i) const {
        T value;
        std::memcpy(&value, storage_.get() + offset_ + i * sizeof(T), sizeof(T));
        return value;
    }

    // Places the elements a drawn number of natural alignments past a 16-byte
    // boundary (engine arrays promise no more than their elements' alignment),
    // fills element i with fillOne(i), then draws the window and safety record.
    template <typename Fill>
    FUZZ_NO_COVERAGE void fill(Input& in, Fill&& fillOne) {
        offset_ = kGuardBytes + in.pick(16 / alignof(T)) * alignof(T);
        total_ = offset_ + size_ * sizeof(T) + kGuardBytes;
        storage_.reset(static_cast<uint8_t*>(std::aligned_alloc(16, (total_ + 15) / 16 * 16)));
        std::memset(storage_.get(), kPattern, total_);
        for (size_t i = 0; i < size_; ++i) {
            const T value = fillOne(i);
            std::memcpy(storage_.get() + offset_ + i * sizeof(T), &value, sizeof(T));
        }
        window_ = windowFor(in, size());
        drawSafety(in, *safety_);
    }

    FUZZ_NO_COVERAGE std::vector<T> elements() const {
        std::vector<T> all(size_);
        for (size_t i = 0; i < size_; ++i)
            all[i] = at(i);
        return all;
    }

    host::JobBuffer buffer() const {
        host::JobBuffer b{};
        b.elements = storage_.get() + offset_;
        b.length = declared_;
        b.minIndex = window_.minIndex;
        b.maxIndex = window_.maxIndex;
        b.unused0 = 0x5A5A5A5A;
        b.safety = host::SafetyHandle{&safety_->record.word, safety_->version, safety_->handleId};
        b.unused1 = 0x5A5A5A5A5A5A5A5Aull;
        return b;
    }

    // Before the run: remember the elements and poison the guards.
    FUZZ_NO_COVERAGE void arm() {
        before_.assign(storage_.get() + offset_, storage_.get() + offset_ + size_ * sizeof(T));
        ASAN_POISON_MEMORY_REGION(storage_.get(), offset_);
        ASAN_POISON_MEMORY_REGION(storage_.get() + offset_ + size_ * sizeof(T), kGuardBytes);
    }

    // After the run: the guards hold their pattern and only elements i with
    // mayChange(i) differ from what they were.
    template <typename MayChange>
    FUZZ_NO_COVERAGE void verify(MayChange&& mayChange) {
        ASAN_UNPOISON_MEMORY_REGION(storage_.get(), total_);
        const size_t end = offset_ + size_ * sizeof(T);
        for (size_t b = 0; b < total_; ++b) {
            if (b == offset_)
                b = end;
            if (b < total_ && storage_.get()[b] != kPattern)
                finding("%s: guard byte %s the array changed: byte %zd from its %s is 0x%02X, not 0x%02X", name(),
                        b < offset_ ? "before" : "after",
                        b < offset_ ? static_cast<ptrdiff_t>(offset_ - b) : static_cast<ptrdiff_t>(b - end + 1),
                        b < offset_ ? "start" : "end", storage_.get()[b], kPattern);
        }
        for (size_t i = 0; i < size_; ++i) {
            const uint8_t* now = storage_.get() + offset_ + i * sizeof(T);
            if (std::memcmp(now, before_.data() + i * sizeof(T), sizeof(T)) != 0 &&
                !mayChange(static_cast<int32_t>(i)))
                finding("%s[%zu] changed, outside what the run may write (length %d, window [%d, %d])", name(), i,
                        declared_, window_.minIndex, window_.maxIndex);
        }
    }
    // An input: nothing changes.
    void verifyUnchanged() {
        verify([](int32_t) { return false; });
    }

private:
    std::string name_;
    int32_t declared_;
    size_t size_;
    size_t offset_ = 0;
    size_t total_ = 0;
    struct Free {
        void operator()(uint8_t* p) const { std::free(p); }
    };
    std::unique_ptr<uint8_t, Free> storage_;
    std::unique_ptr<Safety> safety_ = std::make_unique<Safety>();
    Window window_;
    std::vector<uint8_t> before_;
};

// Fills the array with one drawn value for every element, or a value drawn per
// element; then draws its window and safety record.
template <typename T, typename Draw>
void fillArray(Input& in, GuardedArray<T>& array, Draw&& draw) {
    if (in.flag()) {
        const T one = draw();
        array.fill(in, [&](size_t) { return one; });
    } else {
        array.fill(in, [&](size_t) { return draw(); });
    }
}

// A fill for the constructor above: fillArray with `draw`.
template <typename Draw>
auto drawnWith(Draw&& draw) {
    return [draw](Input& in, auto& array) { fillArray(in, array, draw); };
}

// What a job does with one of its arrays: the fuzz targets check the inputs
// unchanged after a run, and the outputs changed only where the job may write.
enum class Role { Input, Output };

// For a job's table of arrays: a struct whose static forEach(f) calls
// f(the member, the array's field in the job data, its role) once per array.

// `data` with every buffer over its array.
template <typename Arrays, typename Data>
Data describe(const Arrays& arrays, Data data) {
    Arrays::forEach([&](auto member, auto field, Role) { data.*field = (arrays.*member).buffer(); });
    return data;
}

template <typename Arrays>
void armAll(Arrays& arrays) {
    Arrays::forEach([&](auto member, auto, Role) { (arrays.*member).arm(); });
}

// The lengths the job data states, in the table's order.
template <typename Arrays>
std::vector<int32_t> declaredLengths(const Arrays& arrays) {
    std::vector<int32_t> lengths;
    Arrays::forEach([&](auto member, auto, Role) { lengths.push_back((arrays.*member).declared()); });
    return lengths;
}

// For a reference run: every array of `copy` laid out as `original`'s was
// when armed.
template <typename Arrays>
void copyForReference(Arrays& copy, const Arrays& original) {
    Arrays::forEach([&](auto member, auto, Role) { (copy.*member).becomeReferenceOf(original.*member); });
}

inline host::Float2 float2(Input& in) { return {in.real(), in.real()}; }
inline host::Float3 float3(Input& in) { return {in.real(), in.real(), in.real()}; }
inline host::Float4 float4(Input& in) { return {in.real(), in.real(), in.real(), in.real()}; }
// The identity, the identity with a drawn translation and scale, or sixteen
// drawn floats.
host::Matrix4x4 matrix(Input& in);

// A length the job data may state for an array: mostly its real count, now and
// then a negative one (the array then has no elements).
int32_t declaredLength(Input& in, int32_t count);

// The ranges one run hands out, by the stand-in's work stealing over [0, count)
// in chunks, or scripted per job index: disjoint pieces of one span plus empty
// and inverted ranges with any bounds (and, on one worker, repeated pieces).
struct RangePlan {
    bool fixed = false;  // one range per job index, in byWorker[0]
    bool scripted = false;
    int32_t count = 0;
    int32_t chunk = 1;
    std::vector<std::vector<host::Range>> byWorker;
    // The ranges that run indices.
    std::vector<host::Range> pieces;

    // Whether index i is in some range that runs.
    bool covers(int64_t i) const;
    // Whether every range that runs lies inside [lo, hi).
    bool within(int64_t lo, int64_t hi) const;
    void apply(host::RunOptions& options) const;
};

// `natural` is the count the engine would schedule; with `anyBase` the span may
// start anywhere in int32 (else at 0, inside [0, natural)).
RangePlan drawRanges(Input& in, int workers, int32_t natural, bool anyBase);
// One fixed range per job index: contiguous pieces of a span of [0, count), or
// empty and inverted ones with any bounds.
RangePlan drawFixedRanges(Input& in, int workers, int32_t count);

// The ranges worker 0 of a one-worker run is handed, in order, with every range
// of several indices cut into ranges of one index each: a run over them takes
// the one-index path only.
std::vector<host::Range> oneIndexRanges(const RangePlan& plan);

// A run and a reference run that must agree (`what` names the two): the same
// failure or none, and outputs equal bit for bit, where a computed NaN may
// differ from another NaN in its payload only.
FUZZ_NO_COVERAGE void verifySameRun(const char* what, const host::RunReport& got, const host::RunReport& expected);
FUZZ_NO_COVERAGE void verifySameFloats(const char* what, const float* got, const float* expected, size_t count);

// verifySameFloats over the elements of two arrays of floats.
template <typename T>
void verifySameElements(const char* what, const GuardedArray<T>& got, const GuardedArray<T>& expected) {
    static_assert(sizeof(T) % sizeof(float) == 0);
    const std::vector<T> a = got.elements();
    const std::vector<T> b = expected.elements();
    verifySameFloats(what, reinterpret_cast<const float*>(a.data()), reinterpret_cast<const float*>(b.data()),
                     a.size() * sizeof(T) / sizeof(float));
}

// A reference run of a one-worker depth range run: the same job data and
// ranges in another build, or with every range cut into ranges of one index
// (so that no index runs in lanes), or both, over a fresh copy of the output
// as it was before the run. It must give the same outputs bit for bit and the
// same failure. Cutting the ranges narrows a restricted window further, so the
// one-index form needs an item array the engine does not restrict.
struct DepthReference {
    Build build;
    bool oneIndex;
};
DepthReference pickDepthReference(const Input& in, bool itemsRestricted);

template <typename Data, typename MayChange>
void verifyDepthReference(const DepthReference& reference, host::Job job, const Data& data,
                          host::JobBuffer Data::*field, const GuardedArray<host::Float2>& output,
                          const RangePlan& plan, const host::RunOptions& options, const host::RunReport& report,
                          MayChange&& mayChange) {
    const std::string what = std::string("depthRanges against ") + buildName(reference.build) +
                             (reference.oneIndex ? ", one index per range" : "");
    GuardedArray again(kReferenceRun, output);
    Data copy = data;
    copy.*field = again.buffer();
    host::RunOptions rerun = options;
    if (reference.oneIndex)
        rerun.scriptedRanges = {oneIndexRanges(plan)};
    again.arm();
    const host::RunReport expected = host::runJob(entry(job, reference.build), copy, rerun);
    again.verify(mayChange);
    verifySameRun(what.c_str(), report, expected);
    verifySameElements(what.c_str(), output, again);
}

// The job data each worker ended with equals what it was given, apart from the
// windows of the buffers the engine restricts.
FUZZ_NO_COVERAGE void verifyJobData(const void* original, size_t size, const host::RunReport& report,
                                    const std::vector<size_t>& restricted);

// Every failure is one the library or the engine's check raises, with a well
// formed text: exception type names of `allowedTypes`, indices in plain
// decimal, a bounds message whose length is one of `lengths` and whose index
// really lies outside the window it names, the abort reached with the job's
// frame popped.
FUZZ_NO_COVERAGE void verifyFailures(const host::RunReport& report, const std::vector<std::string>& allowedTypes,
                                     const std::vector<int32_t>& lengths);

// The run of a depth range job (boxes or lights) once its record and its
// `n`-item array are drawn: a drawn output array of 2n elements or a few more or
// less, drawn ranges and restrictions, the run, and every check after it.
template <typename Data, typename Item>
void runDepthJob(Input& in, host::Job job, int workers, Data& data, host::JobBuffer Data::*itemsField,
                 GuardedArray<Item>& items, int32_t n) {
    const int32_t outputs = in.flag() ? 2 * n : in.inRange(0, 2 * n + 4);
    GuardedArray<host::Float2> depthRanges("depthRanges", declaredLength(in, outputs));
    const host::Float2 stale{in.real(), in.real()};
    depthRanges.fill(in, [&](size_t) { return stale; });

    data.*itemsField = items.buffer();
    data.depthRanges = depthRanges.buffer();
    auto offsetOf = [&](host::JobBuffer Data::*field) {
        return static_cast<size_t>(reinterpret_cast<const char*>(&(data.*field)) -
                                   reinterpret_cast<const char*>(&data));
    };

    const RangePlan plan = drawRanges(in, workers, 2 * n, /*anyBase=*/true);
    host::RunOptions options;
    options.workers = workers;
    plan.apply(options);
    // A restricted window is the range being run, so the engine restricts only
    // arrays that hold every index it hands out.
    const bool outputRestricted = !in.rarely(4) && plan.within(0, depthRanges.size());
    if (outputRestricted)
        options.restricted.push_back(offsetOf(&Data::depthRanges));
    const bool itemsRestricted = in.rarely(8) && plan.within(0, items.size());
    if (itemsRestricted)
        options.restricted.push_back(offsetOf(itemsField));

    items.arm();
    depthRanges.arm();
    const host::RunReport report = host::runJob(entry(job), data, options);

    items.verifyUnchanged();
    auto written = [&](int32_t i) {
        return plan.covers(i) && (outputRestricted || depthRanges.window().contains(i));
    };
    depthRanges.verify(written);
    verifyJobData(&data, sizeof data, report, options.restricted);
    verifyFailures(report, {kIndexOutOfRange}, {items.declared(), depthRanges.declared()});
    if (host::headSlot() != nullptr)
        finding("the job frame chain is not empty after the run");

    // The other builds, and runs of one index per range, give the same bits.
    if (workers == 1)
        verifyDepthReference(pickDepthReference(in, itemsRestricted), job, data, &Data::depthRanges, depthRanges,
                             plan, options, report, written);
}

}  // namespace fuzz
