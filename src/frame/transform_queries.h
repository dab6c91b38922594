// SPDX-License-Identifier: MIT
// The four transform queries. Before each call the TransformAccess copy is
// tested for a null hierarchy and the result is zeroed: the engine fills it.
#pragma once

#include "engine/records.h"
#include "frame/failures.h"
#include "frame/host_functions.h"

namespace renderjobs {

template <typename Result, typename Function>
inline Result queryTransform(HostFunction slot, const TransformAccess& access) {
    if (access.hierarchy == nullptr) [[unlikely]]
        failInvalidTransformAccess();
    Result result{};
    hostFunction<Function>(slot)(&access, &result);
    return result;
}

inline Float3 queryPosition(const TransformAccess& access) {
    return queryTransform<Float3, GetFloat3Function>(kGetPosition, access);
}

inline Quaternion queryRotation(const TransformAccess& access) {
    return queryTransform<Quaternion, GetQuaternionFunction>(kGetRotation, access);
}

inline Float3 queryLocalScale(const TransformAccess& access) {
    return queryTransform<Float3, GetFloat3Function>(kGetLocalScale, access);
}

inline Matrix4x4 queryLocalToWorld(const TransformAccess& access) {
    return queryTransform<Matrix4x4, GetMatrixFunction>(kGetLocalToWorldMatrix, access);
}

}  // namespace renderjobs
