/* Every field the engine and the library both name, and every record's size:
   PUBLIC_FIELD(public type, library type, field), PUBLIC_SIZE(public type,
   library type). Read by a C file and a C++ file, which compare what each
   compiler makes of the public header with the library's own records. */
#define RENDERJOBS_PUBLIC_LAYOUTS(PUBLIC_FIELD, PUBLIC_SIZE)                                      \
    PUBLIC_SIZE(RenderjobsFloat2, Float2)                                                          \
    PUBLIC_SIZE(RenderjobsFloat3, Float3)                                                          \
    PUBLIC_SIZE(RenderjobsFloat4, Float4)                                                          \
    PUBLIC_SIZE(RenderjobsQuaternion, Quaternion)                                                  \
    PUBLIC_SIZE(RenderjobsMatrix4x4, Matrix4x4)                                                    \
    PUBLIC_FIELD(RenderjobsBoundingSphere, BoundingSphere, center)                                 \
    PUBLIC_FIELD(RenderjobsBoundingSphere, BoundingSphere, radius)                                 \
    PUBLIC_SIZE(RenderjobsBoundingSphere, BoundingSphere)                                          \
    PUBLIC_FIELD(RenderjobsAtomicSafetyHandle, AtomicSafetyHandle, versionWord)                    \
    PUBLIC_FIELD(RenderjobsAtomicSafetyHandle, AtomicSafetyHandle, version)                        \
    PUBLIC_FIELD(RenderjobsAtomicSafetyHandle, AtomicSafetyHandle, handleId)                       \
    PUBLIC_SIZE(RenderjobsAtomicSafetyHandle, AtomicSafetyHandle)                                  \
    PUBLIC_FIELD(RenderjobsJobBuffer, JobBuffer, elements)                                         \
    PUBLIC_FIELD(RenderjobsJobBuffer, JobBuffer, length)                                           \
    PUBLIC_FIELD(RenderjobsJobBuffer, JobBuffer, minIndex)                                         \
    PUBLIC_FIELD(RenderjobsJobBuffer, JobBuffer, maxIndex)                                         \
    PUBLIC_FIELD(RenderjobsJobBuffer, JobBuffer, safety)                                           \
    PUBLIC_SIZE(RenderjobsJobBuffer, JobBuffer)                                                    \
    PUBLIC_FIELD(RenderjobsParallelSplit, ParallelSplit, workerRanges)                             \
    PUBLIC_FIELD(RenderjobsTransformJobArgs, TransformJobArgs, transformArray)                     \
    PUBLIC_FIELD(RenderjobsTransformJobArgs, TransformJobArgs, readOnly)                           \
    PUBLIC_FIELD(RenderjobsTransformAccess, TransformAccess, hierarchy)                            \
    PUBLIC_FIELD(RenderjobsTransformAccess, TransformAccess, index)                                \
    PUBLIC_FIELD(RenderjobsTransformAccess, TransformAccess, readOnly)                             \
    PUBLIC_SIZE(RenderjobsTransformAccess, TransformAccess)                                        \
    PUBLIC_FIELD(RenderjobsBoxRecord, BoxRecord, center)                                           \
    PUBLIC_FIELD(RenderjobsBoxRecord, BoxRecord, extents)                                          \
    PUBLIC_FIELD(RenderjobsBoxRecord, BoxRecord, orientation)                                      \
    PUBLIC_SIZE(RenderjobsBoxRecord, BoxRecord)                                                    \
    PUBLIC_FIELD(RenderjobsBoxDepthRangeJobData, BoxDepthRangeJobData, views)                      \
    PUBLIC_FIELD(RenderjobsBoxDepthRangeJobData, BoxDepthRangeJobData, boxes)                      \
    PUBLIC_FIELD(RenderjobsBoxDepthRangeJobData, BoxDepthRangeJobData, useOrientation)             \
    PUBLIC_FIELD(RenderjobsBoxDepthRangeJobData, BoxDepthRangeJobData, depthRanges)                \
    PUBLIC_FIELD(RenderjobsBoxDepthRangeJobData, BoxDepthRangeJobData, nearDepth)                  \
    PUBLIC_SIZE(RenderjobsBoxDepthRangeJobData, BoxDepthRangeJobData)                              \
    PUBLIC_FIELD(RenderjobsLightRecord, LightRecord, lightType)                                    \
    PUBLIC_FIELD(RenderjobsLightRecord, LightRecord, direction)                                    \
    PUBLIC_FIELD(RenderjobsLightRecord, LightRecord, position)                                     \
    PUBLIC_FIELD(RenderjobsLightRecord, LightRecord, range)                                        \
    PUBLIC_FIELD(RenderjobsLightRecord, LightRecord, coneAngle)                                    \
    PUBLIC_SIZE(RenderjobsLightRecord, LightRecord)                                                \
    PUBLIC_FIELD(RenderjobsLightDepthRangeJobData, LightDepthRangeJobData, views)                  \
    PUBLIC_FIELD(RenderjobsLightDepthRangeJobData, LightDepthRangeJobData, lights)                 \
    PUBLIC_FIELD(RenderjobsLightDepthRangeJobData, LightDepthRangeJobData, depthRanges)            \
    PUBLIC_FIELD(RenderjobsLightDepthRangeJobData, LightDepthRangeJobData, nearDepth)              \
    PUBLIC_SIZE(RenderjobsLightDepthRangeJobData, LightDepthRangeJobData)                          \
    PUBLIC_FIELD(RenderjobsInstanceTransformJobData, InstanceTransformJobData, cachedPositions)    \
    PUBLIC_FIELD(RenderjobsInstanceTransformJobData, InstanceTransformJobData, cachedRotations)    \
    PUBLIC_FIELD(RenderjobsInstanceTransformJobData, InstanceTransformJobData, cachedScales)       \
    PUBLIC_FIELD(RenderjobsInstanceTransformJobData, InstanceTransformJobData, dirtyFlags)         \
    PUBLIC_FIELD(RenderjobsInstanceTransformJobData, InstanceTransformJobData, matrixModes)        \
    PUBLIC_FIELD(RenderjobsInstanceTransformJobData, InstanceTransformJobData, localMatrices)      \
    PUBLIC_FIELD(RenderjobsInstanceTransformJobData, InstanceTransformJobData, worldMatrices)      \
    PUBLIC_FIELD(RenderjobsInstanceTransformJobData, InstanceTransformJobData, transformMatrices)  \
    PUBLIC_FIELD(RenderjobsInstanceTransformJobData, InstanceTransformJobData, boundingSpheres)    \
    PUBLIC_FIELD(RenderjobsInstanceTransformJobData, InstanceTransformJobData, changeThreshold)    \
    PUBLIC_SIZE(RenderjobsInstanceTransformJobData, InstanceTransformJobData)                      \
    PUBLIC_FIELD(RenderjobsInstanceBatchJobData, InstanceBatchJobData, instanceMatrices)           \
    PUBLIC_FIELD(RenderjobsInstanceBatchJobData, InstanceBatchJobData, secondaryMatrices)          \
    PUBLIC_FIELD(RenderjobsInstanceBatchJobData, InstanceBatchJobData, distanceLimits)             \
    PUBLIC_FIELD(RenderjobsInstanceBatchJobData, InstanceBatchJobData, instanceParams)             \
    PUBLIC_FIELD(RenderjobsInstanceBatchJobData, InstanceBatchJobData, instanceVectors)            \
    PUBLIC_FIELD(RenderjobsInstanceBatchJobData, InstanceBatchJobData, instanceGroups)             \
    PUBLIC_FIELD(RenderjobsInstanceBatchJobData, InstanceBatchJobData, instanceMasks)              \
    PUBLIC_FIELD(RenderjobsInstanceBatchJobData, InstanceBatchJobData, fadeWeights)                \
    PUBLIC_FIELD(RenderjobsInstanceBatchJobData, InstanceBatchJobData, boundingSpheres)            \
    PUBLIC_FIELD(RenderjobsInstanceBatchJobData, InstanceBatchJobData, instanceScalars)            \
    PUBLIC_FIELD(RenderjobsInstanceBatchJobData, InstanceBatchJobData, cameraPosition)             \
    PUBLIC_FIELD(RenderjobsInstanceBatchJobData, InstanceBatchJobData, acceptMask)                 \
    PUBLIC_FIELD(RenderjobsInstanceBatchJobData, InstanceBatchJobData, groupMask)                  \
    PUBLIC_FIELD(RenderjobsInstanceBatchJobData, InstanceBatchJobData, candidateIndices)           \
    PUBLIC_FIELD(RenderjobsInstanceBatchJobData, InstanceBatchJobData, candidateCount)             \
    PUBLIC_FIELD(RenderjobsInstanceBatchJobData, InstanceBatchJobData, distanceCap)                \
    PUBLIC_FIELD(RenderjobsInstanceBatchJobData, InstanceBatchJobData, batchMatrices)              \
    PUBLIC_FIELD(RenderjobsInstanceBatchJobData, InstanceBatchJobData, batchInstanceData)          \
    PUBLIC_FIELD(RenderjobsInstanceBatchJobData, InstanceBatchJobData, batchScalars)               \
    PUBLIC_FIELD(RenderjobsInstanceBatchJobData, InstanceBatchJobData, batches)                    \
    PUBLIC_FIELD(RenderjobsInstanceBatchJobData, InstanceBatchJobData, batchCount)                 \
    PUBLIC_SIZE(RenderjobsInstanceBatchJobData, InstanceBatchJobData)                              \
    PUBLIC_FIELD(RenderjobsPackedInstanceData, PackedInstanceData, secondaryColumn0)               \
    PUBLIC_FIELD(RenderjobsPackedInstanceData, PackedInstanceData, vectorX)                        \
    PUBLIC_FIELD(RenderjobsPackedInstanceData, PackedInstanceData, secondaryColumn1)               \
    PUBLIC_FIELD(RenderjobsPackedInstanceData, PackedInstanceData, vectorY)                        \
    PUBLIC_FIELD(RenderjobsPackedInstanceData, PackedInstanceData, secondaryColumn2)               \
    PUBLIC_FIELD(RenderjobsPackedInstanceData, PackedInstanceData, vectorZ)                        \
    PUBLIC_FIELD(RenderjobsPackedInstanceData, PackedInstanceData, fadeFactor)                     \
    PUBLIC_FIELD(RenderjobsPackedInstanceData, PackedInstanceData, paramX)                         \
    PUBLIC_FIELD(RenderjobsPackedInstanceData, PackedInstanceData, paramY)                         \
    PUBLIC_FIELD(RenderjobsPackedInstanceData, PackedInstanceData, vectorW)                        \
    PUBLIC_SIZE(RenderjobsPackedInstanceData, PackedInstanceData)                                  \
    PUBLIC_FIELD(RenderjobsBatchRange, BatchRange, start)                                          \
    PUBLIC_FIELD(RenderjobsBatchRange, BatchRange, end)                                            \
    PUBLIC_SIZE(RenderjobsBatchRange, BatchRange)
