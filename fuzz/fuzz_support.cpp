// SPDX-License-Identifier: MIT
#include "fuzz_support.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "renderjobs_builds.h"

namespace fuzz {
namespace {

constexpr int32_t kIntMin = std::numeric_limits<int32_t>::min();
constexpr int32_t kIntMax = std::numeric_limits<int32_t>::max();

// Drawn with pick(std::size(...)), so entries can be added or removed freely; entry 0 is what a
// used-up input yields.
constexpr int32_t kEdgeInts[] = {
    0,   1,     -1,         2,           -2,      3,           249,         250,     251,         499,
    500, 65536, 0x40000000, -0x40000000, kIntMin, kIntMin + 1, kIntMin + 2, kIntMax, kIntMax - 1, kIntMax - 2,
};

// NaNs (quiet, signalling, negative, with payloads), infinities, signed zeros,
// subnormals, the largest finite values and a few values the jobs single out.
constexpr uint32_t kEdgeFloats[32] = {
    0x00000000, 0x80000000, 0x7FC00000, 0xFFC00000, 0x7F800001, 0x7FFFFFFF, 0x7F800000, 0xFF800000,
    0x7F7FFFFF, 0xFF7FFFFF, 0x00800000, 0x00000001, 0x80000001, 0x007FFFFF, 0x3F800000, 0xBF800000,
    0x3F000000, 0x4B800000, 0x33800000, 0x3F800001, 0x3F7FFFFF, 0x1E3CE508, 0x60AD78EC, 0x7E967699,
    0xFE967699, 0x42B40000, 0x43340000, 0x43B40000, 0x3F3504F3, 0xBF3504F3, 0x40490FDB, 0x38D1B717,
};

// verifyFailures compares a null reference failure's text with this in full, so a changed
// character here would turn clean failures into findings.
constexpr char kInvalidTransformAccess[] = "The TransformAccess is not valid and points to an invalid hierarchy";
// The three literals join into one line with no break between them, and atEnd() after it means
// nothing may follow this text in a message.
constexpr char kExplanation[] =
    "ReadWriteBuffers are restricted to only read & write the element at the job index. You can use double "
    "buffering strategies to avoid race conditions due to reading & writing in parallel to the same elements "
    "from a job.";

// An empty or inverted range: end <= begin, any bounds.
host::Range invertedRange(Input& in) {
    // Half the time both bounds are the same value, an empty range. Otherwise the larger draw
    // becomes begin: 2 and 7 give {7, 2}. Bounds are only compared, never subtracted, so kIntMin
    // and kIntMax cannot overflow here.
    int32_t a = in.anyInt();
    int32_t b = in.flag() ? a : in.anyInt();
    if (b > a)
        std::swap(a, b);
    return host::Range{a, b};
}

// A text reader over a failure message.
class Text {
public:
    // Keeps a reference, not a copy: the message must outlive the reader.
    explicit Text(const std::string& text) : text_(text) {}

    // Moves past the piece only on a match. A failed attempt leaves the position alone, which lets
    // verifyIndexMessage try one wording after another from the same place.
    bool literal(const char* piece) {
        const size_t n = std::strlen(piece);
        // compare() clamps to the text that is left, so a tail shorter than the piece is a
        // mismatch, not an overrun.
        if (text_.compare(pos_, n, piece) != 0)
            return false;
        pos_ += n;
        return true;
    }
    // A decimal int32 as the library writes it: "-" only for negatives, no
    // leading zeros, no plus sign.
    bool number(int64_t& value) {
        const size_t start = pos_;
        bool negative = pos_ < text_.size() && text_[pos_] == '-';
        if (negative)
            ++pos_;
        const size_t digits = pos_;
        int64_t magnitude = 0;
        // Stops after 11 digits: int32 needs at most 10, so an overlong number is still seen as
        // out of range, while the magnitude stays far below the int64 limit.
        while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9' && pos_ - digits < 11)
            magnitude = magnitude * 10 + (text_[pos_++] - '0');
        const size_t n = pos_ - digits;
        // Rejects an empty number, leading zeros such as "007", and "-0"; a lone "0" passes.
        if (n == 0 || (n > 1 && text_[digits] == '0') || (negative && magnitude == 0)) {
            pos_ = start;
            return false;
        }
        value = negative ? -magnitude : magnitude;
        // The int64 magnitude lets -2147483648 through while 2147483648 fails. On this failure the
        // digits stay consumed, unlike the malformed case above.
        return value >= kIntMin && value <= kIntMax;
    }
    bool atEnd() const { return pos_ == text_.size(); }
    size_t position() const { return pos_; }

private:
    const std::string& text_;
    size_t pos_ = 0;
};

// The length stays 64 bits wide, so it is compared with the int32 entries without being truncated.
bool hasLength(const std::vector<int32_t>& lengths, int64_t length) {
    return std::find(lengths.begin(), lengths.end(), length) != lengths.end();
}

// The index failures: "Index i is out of range of 'length' Length.", "Index
// view is out of range of 2." and the restricted-range line plus explanation.
void verifyIndexMessage(const std::string& message, const std::vector<int32_t>& lengths) {
    // finding() does not return, so each check below may rely on the ones before it having passed.
    auto bad = [&](const char* why) { finding("malformed failure message (%s): \"%s\"", why, message.c_str()); };
    Text text(message);
    int64_t index = 0;
    if (!text.literal("Index ") || !text.number(index))
        bad("no index");
    // The quote after "of " tells this form from the view form, which goes on with "2." at the
    // same place.
    if (text.literal(" is out of range of '")) {
        int64_t length = 0;
        if (!text.number(length) || !text.literal("' Length.") || !text.atEnd())
            bad("index form");
        // The widest text is 6 + 11 + 21 + 11 + 9 = 58 characters, with both numbers at the 11
        // characters of -2147483648; the terminator makes 59.
        if (message.size() > 58)
            bad("longer than its 59-character buffer allows");
        if (!hasLength(lengths, length))
            bad("names a length no array of the run has");
        // An index inside the array can only fail because of its window, and that has the
        // restricted wording. With a zero or negative length no index is inside, so any index
        // passes.
        if (index >= 0 && index < length)
            bad("index inside the array without a restricted window");
        return;
    }
    if (text.literal(" is out of range of 2.")) {
        // The widest view text is 6 + 11 + 22 = 39 characters.
        if (!text.atEnd() || message.size() > 39)
            bad("view form");
        if (index >= 0 && index < 2)
            bad("view index 0 or 1 reported as out of range");
        return;
    }
    int64_t minIndex = 0, maxIndex = 0;
    if (!text.literal(" is out of restricted IJobParallelFor range [") || !text.number(minIndex) ||
        !text.literal("...") || !text.number(maxIndex) || !text.literal("] in ReadWriteBuffer.\n"))
        bad("restricted form");
    // Measured before the explanation is read, so only the first line and its newline count: at
    // most 6 + 11 + 45 + 11 + 3 + 11 + 22 = 109 characters.
    if (text.position() > 109)
        bad("restricted line longer than its 110-character buffer allows");
    if (!text.literal(kExplanation) || !text.atEnd())
        bad("explanation text");
    // An empty or inverted window such as [5...2] holds no index, so any index is consistent with
    // it.
    if (index >= minIndex && index <= maxIndex)
        bad("index inside the window it names");
    // The message doesn't say which array it means, so one length above the index is enough. A
    // negative index passes if some length is zero or more: -1 is below 0.
    bool belowSomeLength = false;
    for (int32_t length : lengths)
        belowSomeLength = belowSomeLength || index < length;
    if (!belowSomeLength)
        bad("restricted form for an index at or past every length");
}

}  // namespace

void finding(const char* format, ...) {
    std::fprintf(stderr, "fuzz finding: ");
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fprintf(stderr, "\n");
    // abort() need not flush stdio, so the text is pushed out first.
    std::fflush(stderr);
    std::abort();
}

namespace {

using Entries = std::array<host::JobEntry, std::size(host::kJobs)>;

// Loads one build and starts it as the engine does (burst.initialize, then
// burst.setup_extra); it stays loaded for the life of the process.
Entries load(const char* path) {
    static std::vector<std::unique_ptr<host::Library>> loaded;  // reachable to the end: no leak report
    // The vector owns the library through a pointer, so when a later load makes the vector grow,
    // the library itself stays where it is and this raw pointer remains valid.
    const host::Library* library = loaded.emplace_back(std::make_unique<host::Library>(path)).get();
    library->start();
    Entries entries{};
    // Slot k belongs to host::kJobs[k]; entry() relies on the same order when it looks a job up.
    for (size_t k = 0; k < entries.size(); ++k)
        entries[k] = library->entry(host::kJobs[k]);
    return entries;
}

}  // namespace

namespace {

// What the table of builds calls each build the targets compare.
constexpr const char* kTableNames[kBuildCount] = {"default", "avx2", "sse2", "scalar"};

}  // namespace

const char* buildName(Build build) {
    // Built once and kept, so the returned c_str() stays valid for the life of the process. The
    // enum value is the index, so kTableNames must keep the order of Build: Build::Sse2 is 2 and
    // gives "the sse2 build".
    static const std::array<std::string, kBuildCount> names = [] {
        std::array<std::string, kBuildCount> all;
        for (size_t k = 0; k < kBuildCount; ++k)
            all[k] = std::string("the ") + kTableNames[k] + " build";
        return all;
    }();
    return names[static_cast<size_t>(build)].c_str();
}

host::JobEntry entry(host::Job job, Build build) {
    // The first call for any job loads and starts all four builds; later calls only look up.
    static const std::array<Entries, kBuildCount> builds = [] {
        std::array<Entries, kBuildCount> all;
        for (size_t k = 0; k < kBuildCount; ++k) {
            const renderjobs_builds::Build* found = renderjobs_builds::find(kTableNames[k]);
            // A missing build is a set-up error, not something an input caused, so the process
            // exits with 2 instead of reporting a finding.
            if (found == nullptr) {
                std::fprintf(stderr, "fuzz: this build tree has no %s build\n", kTableNames[k]);
                std::exit(2);
            }
            all[k] = load(found->library);
        }
        return all;
    }();
    const Entries& entries = builds[static_cast<size_t>(build)];
    for (size_t k = 0; k < entries.size(); ++k)
        if (host::kJobs[k] == job)
            return entries[k];
    // Reached only for a job that host::kJobs does not list.
    return nullptr;
}

// Which job is named does not matter: the call is made for entry()'s one-time loading, and its
// result is dropped.
void start() { entry(host::Job::InstanceTransform); }

// Each size class has one chance in four, capped by max, which must not be negative. With max 96,
// at least three draws in four give 64 or less. A used-up input gives 0.
int32_t Input::count(int32_t max) {
    switch (pick(4)) {
    case 0: return inRange(0, std::min(max, 4));
    case 1: return inRange(0, std::min(max, 16));
    case 2: return inRange(0, std::min(max, 64));
    default: return inRange(0, max);
    }
}

// Half the draws come from the edge table, a quarter are small, and a quarter are raw words.
int32_t Input::anyInt() {
    switch (pick(4)) {
    case 0:
    case 1: return kEdgeInts[pick(std::size(kEdgeInts))];
    case 2: return inRange(-300, 300);
    default: return static_cast<int32_t>(word());
    }
}

// Five draws in eight stay inside the array. For size 10, case 5 gives -3 to 13. An empty array
// still yields index 0, which is then already outside.
int32_t Input::index(int32_t size) {
    switch (pick(8)) {
    case 5: return inRange(-3, size + 3);
    case 6:
    case 7: return anyInt();
    default: return inRange(0, std::max(size - 1, 0));
    }
}

// One byte picks the kind: 144 of its 256 values give small exact numbers, 32 multiples of 16, 48
// raw bit patterns and 32 the edge table.
float Input::real() {
    const uint8_t kind = byte();
    if (kind < 144) {
        // 0, 0.25, -0.25, ... up to +-17.75: exact, so geometry stays readable.
        const float magnitude = static_cast<float>(kind / 2) * 0.25f;
        // The low bit is the sign: kind 4 gives 0.5, kind 5 gives -0.5, and kind 1 gives negative
        // zero.
        return kind % 2 != 0 ? -magnitude : magnitude;
    }
    // A signed byte times 16: -2048 to 2032 in steps of 16.
    if (kind < 176)
        return static_cast<float>(static_cast<int8_t>(byte())) * 16.0f;
    if (kind < 224)
        return std::bit_cast<float>(word());
    // Kinds 224 to 255 map to entries 0 to 31, so the table must keep exactly 32 entries unless
    // the bounds above change with it.
    return std::bit_cast<float>(kEdgeFloats[kind - 224]);
}

host::Matrix4x4 matrix(Input& in) {
    host::Matrix4x4 m{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
    switch (in.pick(3)) {
    case 0: break;
    case 1:
        m.c[0].x = in.real();
        m.c[1].y = in.real();
        m.c[2].z = in.real();
        // Braces evaluate left to right, so x, y and z take their bytes in a fixed order and a
        // saved input replays the same matrix.
        m.c[3] = host::Float4{in.real(), in.real(), in.real(), 1.0f};
        break;
    default:
        for (host::Float4& column : m.c)
            column = float4(in);
        break;
    }
    return m;
}

Window windowFor(Input& in, int32_t size) {
    // For size 0 this is {0, -1}, which already admits nothing. Cases 0 to 3 return it, half of
    // all draws.
    const Window whole{0, size - 1};
    switch (in.pick(8)) {
    case 4: {
        // Without this, inRange would be asked for a value between 0 and -1.
        if (size == 0)
            return whole;
        const int32_t lo = in.inRange(0, size - 1);
        return Window{lo, in.inRange(lo, size - 1)};
    }
    case 5: {
        // Raising x to at least kIntMin + 1 keeps x - 1 from overflowing. The window {x, x - 1} is
        // empty wherever it lies.
        const int32_t x = std::max(in.anyInt(), kIntMin + 1);
        return Window{x, x - 1};
    }
    case 6: {
        int32_t lo = in.anyInt();
        int32_t hi = in.anyInt();
        if (lo > hi)
            std::swap(lo, hi);
        // Equal bounds would make a window of one index, possibly outside the array, so they are
        // moved apart, downwards when hi is already kIntMax and cannot grow.
        if (lo == hi) {
            if (hi < kIntMax)
                ++hi;
            else
                --lo;
        }
        return Window{hi, lo};
    }
    case 7:
        if (size == 0)
            return whole;
        // Leaves out the first or the last element. With size 1 the results are {1, 0} and {0,
        // -1}, both empty.
        return in.flag() ? Window{1, size - 1} : Window{0, size - 2};
    default: return whole;
    }
}

void drawSafety(Input& in, Safety& safety) {
    static uint32_t nextId = 0;
    // The mask bounds the id at 0x100000, so the shift by four below still fits an int32, and
    // adding one keeps it from being 0.
    nextId = (nextId + 1) & 0xFFFFF;
    safety.handleId = static_cast<int32_t>(nextId + 1);
    safety.version = static_cast<int32_t>(static_cast<uint32_t>(safety.handleId) << 4);
    // The shift left the low four bits clear; now and then the lowest three are set in the version
    // itself, so the handle and the record both carry them.
    if (in.rarely(8))
        safety.version |= in.byte() & 7;
    int32_t word = safety.version;
    switch (in.pick(8)) {
    case 5: word ^= in.byte() & 7; break;  // bits that one check or both ignore
    // Flipping one bit from 3 upwards makes the word differ from the version in exactly that bit.
    case 6: word ^= static_cast<int32_t>(1u << in.inRange(3, 31)); break;
    case 7: word = static_cast<int32_t>(in.word()); break;
    default: break;
    }
    safety.record.word = word;
    safety.record.read = in.rarely(8) ? host::Permission::Raise : host::Permission::Allow;
    safety.record.write = in.rarely(8) ? host::Permission::Raise : host::Permission::Allow;
}

// Fifteen times in sixteen the true count. Each of the other cases is negative: case 2 gives -300
// to -1, and the last turns a draw of zero or more into -1.
int32_t declaredLength(Input& in, int32_t count) {
    if (!in.rarely(16))
        return count;
    switch (in.pick(4)) {
    case 0: return -1;
    case 1: return kIntMin;
    case 2: return -in.inRange(1, 300);
    default: return std::min(in.anyInt(), -1);
    }
}

// Looks only at pieces, so empty and inverted ranges that were handed out cover nothing. The
// 64-bit index compares correctly with bounds at either end of int32.
bool RangePlan::covers(int64_t i) const {
    for (const host::Range& r : pieces)
        if (r.begin <= i && i < r.end)
            return true;
    return false;
}

// True for a plan in which no range runs, since there is then no index that could fall outside.
bool RangePlan::within(int64_t lo, int64_t hi) const {
    for (const host::Range& r : pieces)
        if (r.begin < lo || r.end > hi)
            return false;
    return true;
}

void RangePlan::apply(host::RunOptions& options) const {
    options.count = count;
    options.chunk = chunk;
    // With neither flag set, only count and chunk are passed on and the split already in the
    // options is kept.
    if (fixed) {
        options.split = host::Split::Fixed;
        options.fixedRanges = byWorker.front();
    } else if (scripted) {
        options.scriptedRanges = byWorker;
    }
}

RangePlan drawRanges(Input& in, int workers, int32_t natural, bool anyBase) {
    RangePlan plan;
    if (in.flag()) {
        // The stand-in's work stealing over [0, count).
        switch (in.pick(3)) {
        case 0: plan.count = natural; break;
        case 1: plan.count = in.inRange(0, natural); break;
        // With anyBase the count may pass the natural one by up to 4, so that indices beyond the
        // arrays are run too.
        default: plan.count = anyBase ? in.inRange(0, natural + 4) : natural; break;
        }
        plan.chunk = in.flag() ? in.inRange(1, 8) : in.inRange(1, 512);
        // One piece stands for all the chunks, since covers() and within() need only their union;
        // oneIndexRanges works the chunks out again.
        if (plan.count > 0)
            plan.pieces.push_back(host::Range{0, plan.count});
        return plan;
    }

    plan.scripted = true;
    plan.count = natural;
    plan.byWorker.resize(static_cast<size_t>(workers));
    const int32_t span = anyBase ? in.inRange(0, natural + 8) : in.inRange(0, natural);
    int32_t base = 0;
    if (anyBase) {
        switch (in.pick(6)) {
        case 3: base = in.inRange(-16, 16); break;
        case 4: base = kIntMin + in.inRange(0, 4); break;
        // Subtracting span first means the last end, base + span, is at most kIntMax; case 4
        // likewise starts no lower than kIntMin.
        case 5: base = kIntMax - span - in.inRange(0, 4); break;
        default: break;
        }
    }
    // The sorted cuts tile the span: with span 10 and cuts 3 and 7 the pieces are [0, 3), [3, 7)
    // and [7, 10). Equal cuts give empty pieces, which are handed out but not recorded as running.
    std::vector<int32_t> cuts{0, span};
    for (int32_t k = in.inRange(0, 6); k > 0; --k)
        cuts.push_back(in.inRange(0, span));
    std::sort(cuts.begin(), cuts.end());
    for (size_t k = 0; k + 1 < cuts.size(); ++k) {
        const host::Range piece{base + cuts[k], base + cuts[k + 1]};
        // Each piece goes to one worker, which keeps the workers' indices disjoint.
        plan.byWorker[in.pick(static_cast<size_t>(workers))].push_back(piece);
        if (piece.end > piece.begin)
            plan.pieces.push_back(piece);
    }
    // One worker may be handed a piece twice; several never share an index.
    if (workers == 1 && !plan.pieces.empty() && in.rarely(4))
        plan.byWorker[0].push_back(plan.pieces[in.pick(plan.pieces.size())]);
    // These run no index, so they are put anywhere in a worker's list, the end included, without
    // being added to pieces.
    for (int32_t k = in.inRange(0, 3); k > 0; --k) {
        std::vector<host::Range>& list = plan.byWorker[in.pick(static_cast<size_t>(workers))];
        list.insert(list.begin() + static_cast<ptrdiff_t>(in.pick(list.size() + 1)), invertedRange(in));
    }
    // Changes only the order in which a worker meets its ranges, so pieces stays true.
    for (std::vector<host::Range>& list : plan.byWorker)
        if (in.rarely(4))
            std::reverse(list.begin(), list.end());
    return plan;
}

RangePlan drawFixedRanges(Input& in, int workers, int32_t count) {
    RangePlan plan;
    plan.fixed = true;
    plan.count = count;
    plan.byWorker.resize(1);
    std::vector<host::Range>& ranges = plan.byWorker[0];
    const int32_t span = in.flag() ? count : in.inRange(0, count);
    // Keeps start + span within count, so the contiguous pieces stay inside [0, count).
    const int32_t start = in.inRange(0, count - span);
    std::vector<int32_t> cuts{0, span};
    // workers - 1 inner cuts plus the two ends make exactly one range per job index: three workers
    // have four cuts and three ranges.
    for (int k = 1; k < workers; ++k)
        cuts.push_back(in.inRange(0, span));
    std::sort(cuts.begin(), cuts.end());
    for (int k = 0; k < workers; ++k) {
        host::Range range{start + cuts[static_cast<size_t>(k)], start + cuts[static_cast<size_t>(k) + 1]};
        // The piece this replaces is run by nobody, and the test below keeps the inverted range
        // out of pieces.
        if (in.rarely(6))
            range = invertedRange(in);
        ranges.push_back(range);
        if (range.end > range.begin)
            plan.pieces.push_back(range);
    }
    return plan;
}

std::vector<host::Range> oneIndexRanges(const RangePlan& plan) {
    std::vector<host::Range> ranges;
    if (plan.scripted) {
        // Worker 0's list as handed out, with repeats, reversals and inverted ranges included.
        ranges = plan.byWorker.front();
    } else {
        // The 64-bit start cannot overflow when a chunk is added near kIntMax. Count 10 with chunk
        // 4 gives [0, 4), [4, 8) and [8, 10).
        for (int64_t start = 0; start < plan.count; start += plan.chunk)
            ranges.push_back(host::Range{static_cast<int32_t>(start),
                                         static_cast<int32_t>(std::min<int64_t>(start + plan.chunk, plan.count))});
    }
    std::vector<host::Range> ones;
    for (const host::Range& r : ranges) {
        // Ranges that run nothing are kept at their place in the order, so the reference run is
        // handed them too.
        if (r.end <= r.begin)
            ones.push_back(r);
        for (int64_t i = r.begin; i < r.end; ++i)
            ones.push_back(host::Range{static_cast<int32_t>(i), static_cast<int32_t>(i + 1)});
    }
    return ones;
}

DepthReference pickDepthReference(const Input& in, bool itemsRestricted) {
    // The AVX2 build is where the depth jobs' eight-lane paths run on a
    // processor with AVX-512.
    static constexpr DepthReference kAny[] = {{Build::Default, true}, {Build::Avx2, false}, {Build::Sse2, false},
                                              {Build::Scalar, false}, {Build::Avx2, true},  {Build::Sse2, true},
                                              {Build::Scalar, true}};
    static constexpr DepthReference kSameRanges[] = {
        {Build::Avx2, false}, {Build::Sse2, false}, {Build::Scalar, false}};
    // The table for restricted items has no one-index entries. The other leaves out the default
    // build with uncut ranges, which would only repeat the run being checked.
    return itemsRestricted ? kSameRanges[in.reference(std::size(kSameRanges))] : kAny[in.reference(std::size(kAny))];
}

void verifySameRun(const char* what, const host::RunReport& got, const host::RunReport& expected) {
    const host::Failure* a = got.failure();
    const host::Failure* b = expected.failure();
    // Settles first that both runs failed or neither did, so a non-null a below means b is
    // non-null as well.
    if ((a == nullptr) != (b == nullptr))
        finding("%s: \"%s\", the reference run \"%s\"", what, a != nullptr ? a->message.c_str() : "no failure",
                b != nullptr ? b->message.c_str() : "no failure");
    if (a != nullptr && (a->typeName != b->typeName || a->message != b->message))
        finding("%s: failure %s \"%s\", the reference run %s \"%s\"", what, a->typeName.c_str(), a->message.c_str(),
                b->typeName.c_str(), b->message.c_str());
}

void verifySameFloats(const char* what, const float* got, const float* expected, size_t count) {
    for (size_t k = 0; k < count; ++k) {
        const uint32_t g = std::bit_cast<uint32_t>(got[k]);
        const uint32_t e = std::bit_cast<uint32_t>(expected[k]);
        // A value unequal to itself is a NaN. Two NaNs agree whatever their sign or payload, but
        // 0x00000000 and 0x80000000 are a finding, though the floats compare equal.
        const bool bothNaN = got[k] != got[k] && expected[k] != expected[k];
        if (g != e && !bothNaN)
            finding("%s: float %zu is 0x%08X, in the reference run 0x%08X", what, k, g, e);
    }
}

void verifyJobData(const void* original, size_t size, const host::RunReport& report,
                   const std::vector<size_t>& restricted) {
    const auto* given = static_cast<const uint8_t*>(original);
    for (const host::WorkerReport& worker : report.workers) {
        // Checked first because the loop below indexes the copy up to size.
        if (worker.jobData.size() != size)
            finding("worker %d: job data copy of %zu bytes, not %zu", worker.jobIndex, worker.jobData.size(), size);
        for (size_t b = 0; b < size; ++b) {
            if (static_cast<uint8_t>(worker.jobData[b]) == given[b])
                continue;
            // minIndex and maxIndex, at +12 to +19 of a restricted buffer, are the engine's to patch.
            const bool patched = std::any_of(restricted.begin(), restricted.end(),
                                             [b](size_t offset) { return b >= offset + 12 && b < offset + 20; });
            // With no restricted buffer nothing counts as patched, so a change to any byte is a
            // finding, unused fields included.
            if (!patched)
                finding("worker %d: job data byte %zu changed from 0x%02X to 0x%02X", worker.jobIndex, b, given[b],
                        static_cast<unsigned>(worker.jobData[b]));
        }
    }
}

void verifyFailures(const host::RunReport& report, const std::vector<std::string>& allowedTypes,
                    const std::vector<int32_t>& lengths) {
    for (const host::WorkerReport& worker : report.workers) {
        if (!worker.failure)
            continue;
        const host::Failure& failure = *worker.failure;
        // Failures raised by the engine's own check are held to their type only; the rules on text
        // and on the frame chain below are for the library's failures.
        if (failure.raisedByEngine) {
            if (failure.typeName != host::kEngineCheckException)
                finding("worker %d: engine failure of type \"%s\"", worker.jobIndex, failure.typeName.c_str());
            continue;
        }
        if (std::find(allowedTypes.begin(), allowedTypes.end(), failure.typeName) == allowedTypes.end())
            finding("worker %d: failure of type \"%s\" (\"%s\"), which this job does not raise", worker.jobIndex,
                    failure.typeName.c_str(), failure.message.c_str());
        if (failure.headAtAbort != nullptr)
            finding("worker %d: the abort reached the engine with a job frame still on the chain", worker.jobIndex);
        // Only these three types have their text checked; another type in allowedTypes would pass
        // with any message.
        if (failure.typeName == kIndexOutOfRange)
            verifyIndexMessage(failure.message, lengths);
        else if (failure.typeName == kNullReference && failure.message != kInvalidTransformAccess)
            finding("worker %d: null reference failure with \"%s\"", worker.jobIndex, failure.message.c_str());
        else if (failure.typeName == kArgumentNull && !failure.message.empty())
            finding("worker %d: missing-argument failure with \"%s\"", worker.jobIndex, failure.message.c_str());
    }
}

}  // namespace fuzz
