#include "jobs/transform/instance_transform_job.h"

#include <bit>

#include "frame/wrappers.h"

namespace renderjobs {

constinit Quaternion gBaseRotation{};

void initializeInstanceTransformStatics() {
    // (-1/sqrt 2, 0, 0, 1/sqrt 2) to the nearest float, x = -w exactly.
    gBaseRotation = Quaternion{std::bit_cast<float>(0xBF3504F3u), 0.0f, 0.0f, std::bit_cast<float>(0x3F3504F3u)};
}

void runInstanceTransformJob(const EntryArguments& entry) {
    runTransforms(entry, [](int32_t, const TransformAccess&) {});
}

}  // namespace renderjobs
