// Internal: the handlers of ops.cpp, for the decoder.
#pragma once

#include "handlers.h"

namespace softgpu::ops {

// Image instruction operands in the pool at Instr::extra:
// image info (dim | arrayed << 4 | ms << 5 | depth << 6), coordinate row, image
// operand mask, then operand rows (0: absent): bias, lod, grad x, grad y, offset,
// sample, min lod, dref, gather component.
enum ImgField { kInfo, kCoords, kMask, kBias, kLod, kGradX, kGradY, kOffset, kSample, kMinLod, kDref, kComp, kUnused };

// Every handler has this one signature, so a single function pointer type fits them. Registers are
// rows of lanes: component r of lane l is at r * W + l. Take W from the machine, as one pixel
// shader may run in both 16-lane and 64-lane waves.
void copy(Exec&, const Instr&);
void construct(Exec&, const Instr&);
void insert(Exec&, const Instr&);
void shuffle(Exec&, const Instr&);
void extractDynamic(Exec&, const Instr&);
void insertDynamic(Exec&, const Instr&);
void select(Exec&, const Instr&);
void any(Exec&, const Instr&);
void all(Exec&, const Instr&);
void dot(Exec&, const Instr&);
void vectorTimesScalar(Exec&, const Instr&);
void matrixTimesVector(Exec&, const Instr&);
void vectorTimesMatrix(Exec&, const Instr&);
void matrixTimesMatrix(Exec&, const Instr&);
void transpose(Exec&, const Instr&);
void outerProduct(Exec&, const Instr&);
void length(Exec&, const Instr&);
void distance(Exec&, const Instr&);
void normalize(Exec&, const Instr&);
void cross(Exec&, const Instr&);
void reflect(Exec&, const Instr&);
void refract(Exec&, const Instr&);
void faceForward(Exec&, const Instr&);
void determinant(Exec&, const Instr&);
void inverse(Exec&, const Instr&);
void modfStruct(Exec&, const Instr&);
void frexpStruct(Exec&, const Instr&);
// Hides the C library's ldexp inside this namespace: the scalar function must be called as
// std::ldexp here.
void ldexp(Exec&, const Instr&);
void packHalf2x16(Exec&, const Instr&);
void unpackHalf2x16(Exec&, const Instr&);
void bitfieldInsert(Exec&, const Instr&);
void bitfieldExtract(Exec&, const Instr&);
// Pixel waves put each quad in four consecutive lanes: top left, top right, bottom left, bottom
// right. Lanes 4 to 7 are thus the second quad. The body is not in this header, so each
// combination used elsewhere needs an explicit instantiation beside it.
template <bool Y, bool Fine>
void derivative(Exec&, const Instr&);
template <bool Fine>
void fwidth(Exec&, const Instr&);
void accessChain(Exec&, const Instr&);
void loadLane(Exec&, const Instr&);
void storeLane(Exec&, const Instr&);
void loadVar(Exec&, const Instr&);
void storeVar(Exec&, const Instr&);
// Dispatches zero this memory before each group, so no value carries over between groups sharing a
// worker.
void loadShared(Exec&, const Instr&);
void storeShared(Exec&, const Instr&);
void loadBuffer(Exec&, const Instr&);
// Uncovered pixels of a quad run as active lanes that are not writing; storing for them would
// change memory outside the triangle.
void storeBuffer(Exec&, const Instr&);
void loadHandle(Exec&, const Instr&);
void arrayLength(Exec&, const Instr&);
void sampledImage(Exec&, const Instr&);
void imageOfSampled(Exec&, const Instr&);
void sample(Exec&, const Instr&);
void sampleFast(Exec&, const Instr&);
void gather(Exec&, const Instr&);
void queryLod(Exec&, const Instr&);
void fetch(Exec&, const Instr&);
void fetchFast(Exec&, const Instr&);
void imageWrite(Exec&, const Instr&);
void imageWriteFast(Exec&, const Instr&);
void querySize(Exec&, const Instr&);
void queryLevels(Exec&, const Instr&);
void texelPointer(Exec&, const Instr&);
// Pixel shaders with unordered-access resources stay in 16-lane waves, because results could
// reveal how quads are grouped.
void atomic(Exec&, const Instr&);
void call(Exec&, const Instr&);
void nop(Exec&, const Instr&);

}  // namespace softgpu::ops
